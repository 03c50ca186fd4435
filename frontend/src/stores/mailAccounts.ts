// The connected accounts as the mail store and the Email view read them from the cloud store:
// the one place that knows the cloud store's field names.
import { useCloudStore } from './cloudStore';
import type { ConnectedAccount } from '../lib/types';

type CloudSnapshot = ReturnType<typeof useCloudStore.getState>;

const accountsOf = (s: CloudSnapshot): ConnectedAccount[] => s.accounts;

// The account with the stored active id, else the first one, else none.
const activeOf = (s: CloudSnapshot): ConnectedAccount | null => {
  const list = accountsOf(s);
  return list.find((a) => a.account_id === s.activeAccountId) ?? list[0] ?? null;
};

export const connectedMailAccounts = (): ConnectedAccount[] => accountsOf(useCloudStore.getState());
export const activeMailAccount = (): ConnectedAccount | null => activeOf(useCloudStore.getState());

export const useConnectedMailAccounts = () => useCloudStore(accountsOf);
export const useActiveMailAccount = () => useCloudStore(activeOf);

export const loadMailAccounts = () => useCloudStore.getState().loadAccounts();
export const setActiveMailAccount = (accountId: string) => useCloudStore.getState().setActiveAccount(accountId);
export const openConnectAccountDialog = () => useCloudStore.setState({ connectAccountModalOpen: true, error: null });
export const connectMailProvider = (provider: 'google' | 'microsoft') => useCloudStore.getState().connectAccount(provider);

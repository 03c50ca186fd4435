// The connected accounts as the mail store and the Email view read them from the cloud store:
// the one place that knows the cloud store's field names.
import { accountById, useCloudStore } from './cloudStore';
import type { ConnectedAccount } from '../lib/types';

type CloudSnapshot = ReturnType<typeof useCloudStore.getState>;

const accountsOf = (s: CloudSnapshot): ConnectedAccount[] => s.connectedAccounts;

// The listed account that is the active one, else the first one, else none.
const activeOf = (s: CloudSnapshot): ConnectedAccount | null => {
  const list = accountsOf(s);
  return list.find((a) => a.account_id === s.activeAccount?.account_id) ?? list[0] ?? null;
};

export const connectedMailAccounts = (): ConnectedAccount[] => accountsOf(useCloudStore.getState());
export const activeMailAccount = (): ConnectedAccount | null => activeOf(useCloudStore.getState());

export const useConnectedMailAccounts = () => useCloudStore(accountsOf);
export const useActiveMailAccount = () => useCloudStore(activeOf);

export const loadMailAccounts = () => useCloudStore.getState().loadAccounts();
export const setActiveMailAccount = (accountId: string) => useCloudStore.getState().setActiveAccount(accountById(accountId));
export const openConnectAccountDialog = () => useCloudStore.getState().openConnectAccountModal();
export const connectMailProvider = (provider: 'google' | 'microsoft') => useCloudStore.getState().connectAccount(provider);

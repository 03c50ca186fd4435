// Connected cloud accounts: the fields and actions that the app root drives.
import { create } from 'zustand';
import * as api from '../lib/api';
import type { ConnectedAccount } from '../lib/types';
import { useAuthStore } from './authStore';

export type ConnectionState = 'idle' | 'connecting' | 'connected' | 'error';

interface CloudState {
  accounts: ConnectedAccount[];
  activeAccountId: string | null;
  connectionState: ConnectionState;
  error: string | null;
  connectAccountModalOpen: boolean;
  connectAccountInProgress: boolean;

  loadAccounts(force?: boolean): Promise<ConnectedAccount[]>;
  setActiveAccount(accountId: string | null): void;
  clearError(): void;
  closeConnectAccountModal(): void;
  connectAccount(provider: 'google' | 'microsoft'): Promise<void>;
}

export const useCloudStore = create<CloudState>()((set) => ({
  accounts: [],
  activeAccountId: null,
  connectionState: 'idle',
  error: null,
  connectAccountModalOpen: false,
  connectAccountInProgress: false,

  loadAccounts: async () => {
    const accounts = await api.getConnectedAccounts(useAuthStore.getState().accessToken);
    set({ accounts });
    return accounts;
  },
  setActiveAccount: (accountId) => set({ activeAccountId: accountId }),
  clearError: () => set({ error: null, connectionState: 'idle' }),
  closeConnectAccountModal: () => set({ connectAccountModalOpen: false }),
  connectAccount: async (provider) => {
    set({ connectAccountInProgress: true, connectionState: 'connecting' });
    try {
      const url = provider === 'google' ? await api.initiateGoogleOAuth() : await api.initiateMicrosoftOAuth();
      await api.openUrl(url);
    } finally {
      set({ connectAccountInProgress: false });
    }
  },
}));

// The listing cache of cloud folders; emptied when the accounts change.
const listingCache = new Map<string, unknown>();
export const cloudListingCache = {
  clear: () => listingCache.clear(),
  get: (key: string) => listingCache.get(key),
  set: (key: string, value: unknown) => void listingCache.set(key, value),
};

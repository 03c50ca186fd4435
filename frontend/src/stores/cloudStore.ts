// The connected Google and Microsoft accounts and the active one, kept in local storage so that
// the accounts of the last run show before the core has answered; starts the two sign-in flows and
// disconnects accounts.
import { create } from 'zustand';
import * as api from '../lib/api';
import { invalidateCloudListingCache } from '../lib/cloudListing';
import { getBackendClient, getBackendSession } from '../lib/hostedBackend';
import { failureText } from '../lib/invoke';
import type { ConnectedAccount } from '../lib/types';

export type ConnectionState = 'connected' | 'disconnected' | 'connecting' | 'error';

export const ACCOUNTS_KEY = 'varnelith_cloud_accounts_v1';
export const ACTIVE_ACCOUNT_KEY = 'varnelith_cloud_active_account_id_v1';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function isAccount(v: unknown): v is ConnectedAccount {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false;
  const o = v as Record<string, unknown>;
  return typeof o.account_id === 'string' && typeof o.email === 'string' && (o.provider === 'google' || o.provider === 'microsoft');
}

export function readStoredAccounts(): ConnectedAccount[] {
  try {
    const text = storage()?.getItem(ACCOUNTS_KEY);
    if (!text) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isAccount) : [];
  } catch {
    return [];
  }
}

export function readStoredActiveId(): string | null {
  try {
    return storage()?.getItem(ACTIVE_ACCOUNT_KEY) || null;
  } catch {
    return null;
  }
}

function saveActiveId(id: string | null | undefined): void {
  try {
    const s = storage();
    if (!s) return;
    if (id) s.setItem(ACTIVE_ACCOUNT_KEY, id);
    else s.removeItem(ACTIVE_ACCOUNT_KEY);
  } catch {
    // Storage is a convenience; the core keeps the accounts.
  }
}

function saveAccounts(list: ConnectedAccount[], activeId: string | null | undefined): void {
  try {
    storage()?.setItem(ACCOUNTS_KEY, JSON.stringify(list));
  } catch {
    // As above.
  }
  saveActiveId(activeId);
}

function removeStored(): void {
  try {
    storage()?.removeItem(ACCOUNTS_KEY);
    storage()?.removeItem(ACTIVE_ACCOUNT_KEY);
  } catch {
    // As above.
  }
}

const messageOf = (failure: unknown, fallback: string) => {
  const text = failure instanceof Error || typeof failure === 'string' ? failureText(failure) : '';
  return text.trim() ? text : fallback;
};

interface CloudState {
  connectedAccounts: ConnectedAccount[];
  activeAccount: ConnectedAccount | null;
  connectionState: ConnectionState;
  error: string | null;
  accountsResolved: boolean;
  connectAccountModalOpen: boolean;
  connectAccountInProgress: boolean;

  loadAccounts(force?: boolean): Promise<void>;
  connectGoogle(): Promise<void>;
  connectMicrosoft(promptConsent?: boolean): Promise<void>;
  connectAccount(provider: 'google' | 'microsoft'): Promise<void>;
  openConnectAccountModal(): void;
  closeConnectAccountModal(): void;
  disconnectAccount(accountId: string): Promise<void>;
  setActiveAccount(account: ConnectedAccount | null): void;
  clearError(): void;
}

export function initialCloudState() {
  const stored = readStoredAccounts();
  const activeId = readStoredActiveId();
  const activeAccount = stored.find((a) => a.account_id === activeId) ?? stored[0] ?? null;
  return {
    connectedAccounts: stored,
    activeAccount,
    connectionState: (activeAccount ? 'connected' : 'disconnected') as ConnectionState,
    error: null,
    accountsResolved: false,
    connectAccountModalOpen: false,
    connectAccountInProgress: false,
  };
}

export const useCloudStore = create<CloudState>()((set, get) => {
  const startSignIn = async (begin: () => Promise<string>, fallback: string) => {
    set({ connectionState: 'connecting', error: null });
    try {
      await api.openUrl(await begin());
    } catch (failure) {
      const message = messageOf(failure, fallback);
      set({ connectionState: 'error', error: message });
      throw message;
    }
  };

  return {
    ...initialCloudState(),

    loadAccounts: async (force = false) => {
      if (get().accountsResolved && !force) return;
      try {
        const token = getBackendClient() ? ((await getBackendSession())?.access_token ?? null) : null;
        const list = await api.getConnectedAccounts(token);
        const soughtId = get().activeAccount?.account_id ?? readStoredActiveId();
        const activeAccount = list.find((a) => a.account_id === soughtId) ?? list[0] ?? null;
        set({
          connectedAccounts: list,
          activeAccount,
          connectionState: list.length > 0 ? 'connected' : 'disconnected',
          error: null,
          accountsResolved: true,
        });
        if (list.length === 0) removeStored();
        else saveAccounts(list, activeAccount?.account_id);
      } catch (failure) {
        set({ connectionState: 'error', error: messageOf(failure, 'Failed to load accounts'), accountsResolved: true });
      }
    },

    connectGoogle: () => startSignIn(() => api.initiateGoogleOAuth(), 'Failed to connect to Google'),

    connectMicrosoft: (promptConsent = false) =>
      startSignIn(() => api.initiateMicrosoftOAuth(promptConsent), 'Failed to connect to Microsoft'),

    connectAccount: async (provider) => {
      set({ connectAccountInProgress: true, error: null });
      try {
        if (provider === 'google') await get().connectGoogle();
        else await get().connectMicrosoft(false);
        set({ connectAccountModalOpen: false });
      } finally {
        set({ connectAccountInProgress: false });
      }
    },

    openConnectAccountModal: () => set({ connectAccountModalOpen: true, error: null, connectAccountInProgress: false }),
    closeConnectAccountModal: () => set({ connectAccountModalOpen: false, connectAccountInProgress: false }),

    disconnectAccount: async (accountId) => {
      try {
        const account = get().connectedAccounts.find((a) => a.account_id === accountId);
        if (account?.provider === 'microsoft') {
          invalidateCloudListingCache(`microsoft:${accountId}:`);
          await api.disconnectMicrosoftAccount(accountId);
        } else {
          invalidateCloudListingCache(`google:${accountId}:`);
          await api.disconnectGoogleAccount(accountId);
        }
        await get().loadAccounts(true);
      } catch (failure) {
        set({ error: messageOf(failure, 'Failed to disconnect account') });
      }
    },

    setActiveAccount: (account) => {
      set({ activeAccount: account });
      const list = get().connectedAccounts;
      if (list.length > 0) saveAccounts(list, account?.account_id ?? list[0].account_id);
      else saveActiveId(account?.account_id);
    },

    clearError: () => set({ error: null }),
  };
});

// The account of the list with this id, for callers that hold only the id.
export function accountById(accountId: string): ConnectedAccount | null {
  return useCloudStore.getState().connectedAccounts.find((a) => a.account_id === accountId) ?? null;
}

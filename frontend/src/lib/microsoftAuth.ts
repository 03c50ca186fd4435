// Completes a Microsoft sign-in that the loopback listener reported; loaded on demand.
import * as api from './api';
import { clearCloudListingCache } from './cloudListing';
import { useCloudStore } from '../stores/cloudStore';

export async function handleMicrosoftOAuthCallback(code: string, state: string) {
  try {
    const account = await api.handleMicrosoftOAuthCallback(code, state);
    clearCloudListingCache();
    await useCloudStore.getState().loadAccounts(true);
    useCloudStore.getState().setActiveAccount(account);
    return account;
  } catch (failure) {
    useCloudStore.getState().clearError();
    throw failure;
  }
}

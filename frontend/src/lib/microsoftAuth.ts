// Completes a Microsoft sign-in that the loopback listener reported; loaded on demand.
import * as api from './api';
import { cloudListingCache, useCloudStore } from '../stores/cloudStore';

export async function handleMicrosoftOAuthCallback(code: string, state: string) {
  try {
    const account = await api.handleMicrosoftOAuthCallback(code, state);
    cloudListingCache.clear();
    await useCloudStore.getState().loadAccounts(true);
    useCloudStore.getState().setActiveAccount(account.account_id);
    return account;
  } catch (failure) {
    useCloudStore.getState().clearError();
    throw failure;
  }
}

import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { getCachedCloudListing, setCachedCloudListing } from '../lib/cloudListing';
import { loadCore } from '../lib/invoke';
import { fakeCore } from '../testing/fakeCore';
import { ACCOUNTS_KEY, ACTIVE_ACCOUNT_KEY, initialCloudState, readStoredAccounts, useCloudStore } from './cloudStore';

const google = { account_id: 'g1', email: 'a@x.test', provider: 'google' as const };
const microsoft = { account_id: 'm1', email: 'b@x.test', provider: 'microsoft' as const };

beforeAll(async () => {
  await loadCore();
});
beforeEach(() => {
  localStorage.clear();
  useCloudStore.setState(initialCloudState());
});
afterEach(() => {
  delete window.__VARNELITH__;
});

describe('the stored account list', () => {
  it.each<[string, string | null, string[]]>([
    ['not JSON', '{', []],
    ['not a list', '{"account_id":"g1"}', []],
    [
      'a list with broken entries',
      JSON.stringify([google, { account_id: 2, email: 'x', provider: 'google' }, { ...microsoft, provider: 'box' }, microsoft]),
      ['g1', 'm1'],
    ],
  ])('keeps only well-formed accounts from %s', (_what, text, ids) => {
    if (text !== null) localStorage.setItem(ACCOUNTS_KEY, text);
    expect(readStoredAccounts().map((a) => a.account_id)).toEqual(ids);
  });

  it('starts from the stored active account, else the first, and says connected', () => {
    localStorage.setItem(ACCOUNTS_KEY, JSON.stringify([google, microsoft]));
    localStorage.setItem(ACTIVE_ACCOUNT_KEY, 'm1');
    expect(initialCloudState()).toMatchObject({ activeAccount: microsoft, connectionState: 'connected', accountsResolved: false });
    localStorage.setItem(ACTIVE_ACCOUNT_KEY, 'gone');
    expect(initialCloudState().activeAccount).toEqual(google);
  });
});

describe('loading and disconnecting accounts', () => {
  it('keeps the active account across a reload of the list, asks once unless forced, and stores the list', async () => {
    const core = fakeCore({ get_connected_accounts: () => [google, microsoft] });
    useCloudStore.setState({ activeAccount: microsoft });
    await useCloudStore.getState().loadAccounts();
    await useCloudStore.getState().loadAccounts();
    expect(core.calls('get_connected_accounts')).toHaveLength(1);
    expect(useCloudStore.getState()).toMatchObject({ activeAccount: microsoft, connectionState: 'connected', accountsResolved: true });
    expect(JSON.parse(localStorage.getItem(ACCOUNTS_KEY)!)).toEqual([google, microsoft]);
    expect(localStorage.getItem(ACTIVE_ACCOUNT_KEY)).toBe('m1');
    core.answers.get_connected_accounts = () => [];
    await useCloudStore.getState().loadAccounts(true);
    expect(useCloudStore.getState()).toMatchObject({ activeAccount: null, connectionState: 'disconnected' });
    expect(localStorage.getItem(ACCOUNTS_KEY)).toBeNull();
  });

  it('a failed load keeps the list and reports the error', async () => {
    fakeCore({ get_connected_accounts: () => Promise.reject('database is locked') });
    useCloudStore.setState({ connectedAccounts: [google] });
    await useCloudStore.getState().loadAccounts();
    expect(useCloudStore.getState()).toMatchObject({
      connectedAccounts: [google],
      connectionState: 'error',
      error: 'database is locked',
      accountsResolved: true,
    });
  });

  it('disconnects by provider, drops that account’s cached listings and reloads', async () => {
    const core = fakeCore({
      disconnect_microsoft_account: () => null,
      disconnect_google_account: () => null,
      get_connected_accounts: () => [google],
    });
    useCloudStore.setState({ connectedAccounts: [google, microsoft] });
    setCachedCloudListing('microsoft:m1:root', { files: [] });
    setCachedCloudListing('google:g1:root', { files: [] });
    await useCloudStore.getState().disconnectAccount('m1');
    expect(core.calls('disconnect_microsoft_account')).toEqual([{ accountId: 'm1' }]);
    expect(core.calls('disconnect_google_account')).toEqual([]);
    expect(getCachedCloudListing('microsoft:m1:root')).toBeUndefined();
    expect(getCachedCloudListing('google:g1:root')).toBeDefined();
    expect(useCloudStore.getState().connectedAccounts).toEqual([google]);
    // An id the list does not know goes to Google; a failure is kept as the error, not thrown.
    core.answers.disconnect_google_account = () => Promise.reject('no such account');
    await useCloudStore.getState().disconnectAccount('unknown');
    expect(core.calls('disconnect_google_account')).toEqual([{ accountId: 'unknown' }]);
    expect(useCloudStore.getState().error).toBe('no such account');
  });

  it('a sign-in that cannot start fails with its text and closes nothing', async () => {
    fakeCore({ initiate_microsoft_oauth: () => Promise.reject('Missing MICROSOFT_APPLICATION_CLIENT_ID environment variable') });
    useCloudStore.getState().openConnectAccountModal();
    await expect(useCloudStore.getState().connectAccount('microsoft')).rejects.toBe(
      'Missing MICROSOFT_APPLICATION_CLIENT_ID environment variable',
    );
    expect(useCloudStore.getState()).toMatchObject({
      connectionState: 'error',
      connectAccountModalOpen: true,
      connectAccountInProgress: false,
    });
  });
});

import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../stores/authStore';
import { useCloudStore } from '../stores/cloudStore';
import { fakeCore } from '../testing/fakeCore';
import { handleGoogleConnectCallback, isGoogleConnectCallback, isHostedSignInLink, resetDeepLinksForTests, wireAuthDeepLinks } from './deepLinks';
import { setBackendClientFactory, type HostedBackendClient, type HostedSession } from './hostedBackend';
import {
  bootstrapAuth,
  handleHostedCallback,
  HOSTED_SIGN_IN_PENDING_MS,
  hostedSignInPending,
  markHostedSignInPending,
  SIGN_IN_PENDING_KEY,
  resetHostedSessionForTests,
  signInWithEmailLink,
  signInWithProvider,
  STORAGE_VERSION_KEY,
} from './hostedSession';
import { loadCore } from './invoke';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

const ok = <T,>(data: T) => Promise.resolve({ data, error: null });
const bad = (message: string) => Promise.resolve({ data: { session: null, url: null } as never, error: { message } });
const session = (user: HostedSession['user'], access = 'at'): HostedSession => ({ access_token: access, refresh_token: 'rt', user });

// A hosted backend held in memory: stored sessions live in local storage as the real client's do.
function fakeBackend(over: Partial<HostedBackendClient> = {}) {
  const made: HostedBackendClient[] = [];
  const calls: string[] = [];
  const stored = () => {
    const raw = localStorage.getItem('sb-test-auth-token');
    return raw ? (JSON.parse(raw) as HostedSession) : null;
  };
  const client = (): HostedBackendClient => ({
    getSession: () => ok({ session: stored() }),
    onAuthStateChange: () => ({ unsubscribe: () => undefined }),
    signInAnonymously: () => {
      calls.push('anonymous');
      const s = session({ id: `anon-${calls.length}`, is_anonymous: true });
      localStorage.setItem('sb-test-auth-token', JSON.stringify(s));
      return ok({ session: s });
    },
    sendEmailLink: (email, redirect) => {
      calls.push(`email ${email} ${redirect}`);
      return ok(null);
    },
    providerSignInUrl: (provider, redirect) => {
      calls.push(`provider ${provider} ${redirect}`);
      return ok({ url: 'https://sign-in.test/authorize' });
    },
    setSession: (access, refresh) => {
      calls.push(`set ${access} ${refresh}`);
      localStorage.setItem('sb-test-auth-token', JSON.stringify(session({ id: 'u1', email: ' me@example.test ' }, access)));
      return ok({ session: stored() });
    },
    exchangeCodeForSession: (code) => {
      calls.push(`code ${code}`);
      return ok({ session: session({ id: 'u2', email: 'two@example.test' }) });
    },
    signOut: () => ok(null),
    ...over,
  });
  setBackendClientFactory(
    () => {
      const c = client();
      made.push(c);
      return c;
    },
    () => ({ url: 'http://127.0.0.1:9/', key: 'publishable' }),
  );
  return { calls, made };
}

const initialAuth = useAuthStore.getState();
const initialCloud = useCloudStore.getState();
beforeAll(async () => {
  await loadCore();
});
beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState(initialAuth, true);
  useCloudStore.setState(initialCloud, true);
  resetHostedSessionForTests();
  resetDeepLinksForTests();
  fakeCore({ ensure_supabase_oauth_listener: () => null, open_url: () => null });
});
afterEach(() => {
  setBackendClientFactory();
  delete window.__VARNELITH__;
  vi.restoreAllMocks();
});

describe('start-up of the hosted session', () => {
  it('a first run ends anonymous and ready, and writes the storage version', async () => {
    fakeBackend();
    await bootstrapAuth();
    expect(useAuthStore.getState()).toMatchObject({ identityType: 'anonymous', authBootstrapStatus: 'ready' });
    expect(localStorage.getItem(STORAGE_VERSION_KEY)).toBe('2');
  });

  it('an older storage version discards a stored sign-in; the next run keeps it', async () => {
    localStorage.setItem(STORAGE_VERSION_KEY, '1');
    localStorage.setItem('sb-test-auth-token', JSON.stringify(session({ id: 'u1', email: 'a@b.test' })));
    localStorage.setItem('other', 'kept');
    fakeBackend();
    await bootstrapAuth();
    expect(useAuthStore.getState().identityType).toBe('anonymous');
    expect(localStorage.getItem('other')).toBe('kept');
    localStorage.setItem('sb-test-auth-token', JSON.stringify(session({ id: 'u1', email: 'a@b.test' })));
    await bootstrapAuth();
    expect(useAuthStore.getState()).toMatchObject({ identityType: 'authenticated', userId: 'u1', userEmail: 'a@b.test' });
  });

  it('a stored session without a user is replaced by a fresh anonymous one', async () => {
    localStorage.setItem(STORAGE_VERSION_KEY, '2');
    localStorage.setItem('sb-test-auth-token', JSON.stringify({ access_token: 'x', refresh_token: 'y', user: null }));
    const { calls } = fakeBackend();
    await bootstrapAuth();
    expect(calls).toEqual(['anonymous']);
    expect(useAuthStore.getState()).toMatchObject({ identityType: 'anonymous', authBootstrapStatus: 'ready' });
  });

  it.each([
    [1, 'ready'],
    [2, 'error'],
  ])('%i failing anonymous sign-ins end %s', async (failures, status) => {
    let left = failures;
    fakeBackend({
      signInAnonymously: () => (left-- > 0 ? bad('rate limited') : ok({ session: session({ id: 'anon', is_anonymous: true }) })),
    });
    await bootstrapAuth();
    expect(useAuthStore.getState().authBootstrapStatus).toBe(status);
  });

  it('without a configured backend start-up ends in error and sign-in says so', async () => {
    setBackendClientFactory(undefined, () => ({ url: ' ', key: '' }));
    await bootstrapAuth();
    expect(useAuthStore.getState().authBootstrapStatus).toBe('error');
    expect(await signInWithEmailLink('a@b.test')).toEqual({ ok: false, errorMessage: 'Signing in to a Varnelith account is not set up in this build of Varnelith.' });
  });

  it('an e-mail of blanks is no e-mail', () => {
    useAuthStore.getState().applySession(session({ id: 'u', email: '  ' }));
    expect(useAuthStore.getState().userEmail).toBeNull();
  });
});

describe('provider sign-in', () => {
  it('opens the authorisation address with the loopback redirect', async () => {
    const { calls } = fakeBackend();
    const core = fakeCore({ ensure_supabase_oauth_listener: () => null, open_url: () => null });
    expect(await signInWithProvider('azure')).toEqual({ ok: true });
    expect(calls).toEqual(['provider azure http://127.0.0.1:1420/supabase/callback']);
    expect(core.calls('open_url')).toEqual([{ url: 'https://sign-in.test/authorize' }]);
  });

  it('with the port taken shows the listener error and opens nothing', async () => {
    fakeBackend();
    const core = fakeCore({
      ensure_supabase_oauth_listener: () => Promise.reject('Failed to bind 127.0.0.1:1420: Address in use'),
      open_url: () => null,
    });
    expect(await signInWithProvider('google')).toEqual({ ok: false, errorMessage: 'Failed to bind 127.0.0.1:1420: Address in use' });
    expect(core.calls('open_url')).toEqual([]);
  });
});

describe('the hosted sign-in callback', () => {
  it.each<[string, unknown]>([
    ['a bare text', 'access_token'],
    ['neither kind nor tokens', { state: 'x' }],
    ['a list', ['a']],
  ])('%s changes nothing', async (_name, payload) => {
    const { calls } = fakeBackend();
    await handleHostedCallback(payload);
    expect(calls).toEqual([]);
    expect(useAuthStore.getState().userId).toBeNull();
  });

  it('a code is exchanged, tokens without a refresh token set an empty one', async () => {
    const { calls } = fakeBackend();
    await handleHostedCallback({ kind: 'pkce', code: 'c1', state: 's' });
    expect(useAuthStore.getState()).toMatchObject({ userId: 'u2', identityType: 'authenticated', authBootstrapStatus: 'ready' });
    await handleHostedCallback({ access_token: 'tok' });
    expect(calls).toEqual(['code c1', 'set tok ']);
    expect(useAuthStore.getState()).toMatchObject({ userId: 'u1', userEmail: 'me@example.test' });
  });
});

describe('deep links', () => {
  it.each<[string, boolean, boolean]>([
    ['varnelith://auth#access_token=a&refresh_token=r', true, false],
    ['varnelith://auth?access_token=a', true, false],
    ['varnelith:///auth?access_token=a', true, false],
    ['varnelith://auth/google/callback?code=c&state=s', false, true],
    ['varnelith:///auth/google/callback?code=c&state=s', false, true],
    ['VARNELITH://AUTH/GOOGLE/CALLBACK/?code=c&state=s', false, true],
    ['https://auth/?access_token=a', false, false],
    ['not a url', false, false],
  ])('%s: sign-in link %s, Google callback %s', (url, signIn, google) => {
    expect(isHostedSignInLink(url)).toBe(signIn);
    expect(isGoogleConnectCallback(url)).toBe(google);
  });

  const deliverStartLinks = async (links: string[]) => {
    fakeCore({ 'plugin:deep-link|get_current': () => links });
    await wireAuthDeepLinks();
  };

  it('a sign-in link is taken only while a sign-in started here is pending', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { calls } = fakeBackend();
    await deliverStartLinks(['varnelith://auth#access_token=a1&refresh_token=r1']);
    expect(calls).toEqual([]);
    expect(warn).toHaveBeenCalled();
    markHostedSignInPending();
    await deliverStartLinks(['varnelith://auth?access_token=a2']);
    expect(calls).toEqual(['set a2 ']);
    expect(useAuthStore.getState()).toMatchObject({ userId: 'u1', identityType: 'authenticated' });
    // Once taken, the same link again is refused.
    await deliverStartLinks(['varnelith://auth?access_token=a3']);
    expect(calls).toEqual(['set a2 ']);
  });

  it('the pending sign-in outlives a restart and lapses with the link', async () => {
    const { calls } = fakeBackend();
    expect(await signInWithEmailLink('me@example.test')).toEqual({ ok: true });
    const since = Number(localStorage.getItem(SIGN_IN_PENDING_KEY));
    expect(Number.isFinite(since)).toBe(true);
    // What a new start of the program knows is what was stored.
    expect(hostedSignInPending(since + 1000)).toBe(true);
    await deliverStartLinks(['varnelith://auth#access_token=a&refresh_token=r']);
    expect(calls.at(-1)).toBe('set a r');
    expect(localStorage.getItem(SIGN_IN_PENDING_KEY)).toBeNull();
  });

  it.each<[string, number]>([
    ['older than a link lives', HOSTED_SIGN_IN_PENDING_MS + 1],
    ['from the future', -5000],
  ])('a stored mark %s is no mark and is removed', (_, age) => {
    const now = 10_000_000_000;
    markHostedSignInPending(now - age);
    expect(hostedSignInPending(now)).toBe(false);
    expect(localStorage.getItem(SIGN_IN_PENDING_KEY)).toBeNull();
  });

  it('an e-mail link sent from here makes the sign-in pending', async () => {
    const { calls } = fakeBackend();
    expect(await signInWithEmailLink('  me@example.test ')).toEqual({ ok: true });
    await deliverStartLinks(['varnelith://auth#access_token=a&refresh_token=r']);
    expect(calls.at(-1)).toBe('set a r');
  });
});

describe('the Google connect callback', () => {
  function exchange(status: number, body: string) {
    return vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(body, { status }));
  }
  const connectCore = () =>
    fakeCore({
      consume_google_oauth_pkce_verifier: () => 'v'.repeat(43),
      store_google_oauth_tokens: () => ({ account_id: 'g1', email: 'g@example.test', provider: 'google' }),
      get_connected_accounts: () => [{ account_id: 'g1', email: 'g@example.test', provider: 'google' }],
    });

  it('without a state sets the incomplete error; the same state twice acts once', async () => {
    fakeBackend();
    localStorage.setItem('sb-test-auth-token', JSON.stringify(session({ id: 'a', is_anonymous: true })));
    const core = connectCore();
    const fetched = exchange(200, JSON.stringify({ access_token: 'ga', refresh_token: 'gr', scope: 's' }));
    await handleGoogleConnectCallback('varnelith://auth/google/callback?code=c');
    expect(useCloudStore.getState()).toMatchObject({
      connectionState: 'error',
      error: 'Google sign-in was cancelled or the callback link was incomplete.',
    });
    await handleGoogleConnectCallback('varnelith://auth/google/callback?code=c&state=s1');
    await handleGoogleConnectCallback('varnelith://auth/google/callback?code=c&state=s1');
    expect(fetched).toHaveBeenCalledTimes(1);
    const [url, init] = fetched.mock.calls[0] as [string, RequestInit];
    expect(url).toBe('http://127.0.0.1:9/functions/v1/google-oauth-token-exchange');
    expect(JSON.parse(init.body as string)).toEqual({ code: 'c', state: 's1', token: 'at', code_verifier: 'v'.repeat(43) });
    expect(core.calls('store_google_oauth_tokens')).toEqual([
      { accessToken: 'ga', refreshToken: 'gr', expiresIn: 3600, scope: 's' },
    ]);
    expect(useCloudStore.getState()).toMatchObject({ connectionState: 'connected', error: null, activeAccount: expect.objectContaining({ account_id: 'g1' }) });
  });

  it.each<[number, string, string]>([
    [400, JSON.stringify({ error: { message: 'expired' } }), 'expired'],
    [400, '', 'Token exchange failed (400)'],
    [200, JSON.stringify({ token: 'x' }), 'Invalid response from server after Google sign-in.'],
  ])('an exchange answer of %i %j fails with %j', async (status, body, message) => {
    fakeBackend();
    localStorage.setItem('sb-test-auth-token', JSON.stringify(session({ id: 'a', is_anonymous: true })));
    connectCore();
    exchange(status, body);
    await handleGoogleConnectCallback(`varnelith://auth/google/callback?code=c&state=${status}${body.length}`);
    expect(useCloudStore.getState()).toMatchObject({ connectionState: 'error', error: message, connectAccountInProgress: false });
  });
});

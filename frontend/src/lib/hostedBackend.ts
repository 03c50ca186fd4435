// The hosted account backend, reached through one client per page. The rest of the front end
// sees only `HostedBackendClient`; the adapter below puts the backend's auth library behind it,
// and tests put a fake behind it with `setBackendClientFactory`.
import { AuthClient } from '@supabase/auth-js';
import { buildSettings } from '../config';

export interface HostedUser {
  id: string;
  email?: string | null;
  is_anonymous?: boolean | null;
}

export interface HostedSession {
  access_token: string;
  refresh_token: string;
  user: HostedUser | null;
}

export interface HostedError {
  message: string;
}

export interface Answer<T> {
  data: T;
  error: HostedError | null;
}

export type AuthChangeHandler = (event: string, session: HostedSession | null) => void;

export interface HostedBackendClient {
  getSession(): Promise<Answer<{ session: HostedSession | null }>>;
  onAuthStateChange(handler: AuthChangeHandler): { unsubscribe(): void };
  signInAnonymously(): Promise<Answer<{ session: HostedSession | null }>>;
  sendEmailLink(email: string, redirectTo: string): Promise<Answer<null>>;
  providerSignInUrl(provider: 'google' | 'azure', redirectTo: string): Promise<Answer<{ url: string | null }>>;
  setSession(accessToken: string, refreshToken: string): Promise<Answer<{ session: HostedSession | null }>>;
  exchangeCodeForSession(code: string): Promise<Answer<{ session: HostedSession | null }>>;
  signOut(): Promise<Answer<null>>;
}

export interface BackendSettings {
  url: string;
  key: string;
}

export type BackendClientFactory = (settings: BackendSettings) => HostedBackendClient;

// The prefix of every key the client keeps in local storage.
export const STORED_SESSION_PREFIX = 'sb-';

function storageKeyFor(url: string): string {
  let label = 'hosted';
  try {
    label = new URL(url).hostname.split('.')[0] || label;
  } catch {
    // An address that does not parse keeps the plain name; the client then reports the error.
  }
  return `${STORED_SESSION_PREFIX}${label}-auth-token`;
}

const asError = (e: { message?: string } | null | undefined): HostedError | null =>
  e ? { message: e.message || 'Hosted backend error' } : null;

function asSession(s: unknown): HostedSession | null {
  if (!s || typeof s !== 'object') return null;
  const r = s as { access_token?: unknown; refresh_token?: unknown; user?: unknown };
  const user = r.user && typeof r.user === 'object' ? (r.user as HostedUser) : null;
  return {
    access_token: typeof r.access_token === 'string' ? r.access_token : '',
    refresh_token: typeof r.refresh_token === 'string' ? r.refresh_token : '',
    user,
  };
}

export function createAuthLibraryClient({ url, key }: BackendSettings): HostedBackendClient {
  const auth = new AuthClient({
    url: `${url.replace(/\/+$/, '')}/auth/v1`,
    headers: { apikey: key, Authorization: `Bearer ${key}` },
    storageKey: storageKeyFor(url),
    storage: typeof localStorage === 'undefined' ? undefined : localStorage,
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: true,
  });
  const withSession = async (pending: Promise<{ data: { session?: unknown }; error: { message?: string } | null }>) => {
    const { data, error } = await pending;
    return { data: { session: asSession(data?.session) }, error: asError(error) };
  };
  return {
    getSession: () => withSession(auth.getSession()),
    onAuthStateChange: (handler) => {
      const { data } = auth.onAuthStateChange((event, session) => handler(event, asSession(session)));
      return { unsubscribe: () => data.subscription.unsubscribe() };
    },
    signInAnonymously: () => withSession(auth.signInAnonymously()),
    sendEmailLink: async (email, redirectTo) => {
      const { error } = await auth.signInWithOtp({
        email,
        options: { shouldCreateUser: true, ...(redirectTo ? { emailRedirectTo: redirectTo } : {}) },
      });
      return { data: null, error: asError(error) };
    },
    providerSignInUrl: async (provider, redirectTo) => {
      const { data, error } = await auth.signInWithOAuth({ provider, options: { redirectTo, skipBrowserRedirect: true } });
      return { data: { url: data?.url ?? null }, error: asError(error) };
    },
    setSession: (accessToken, refreshToken) =>
      withSession(auth.setSession({ access_token: accessToken, refresh_token: refreshToken })),
    exchangeCodeForSession: (code) => withSession(auth.exchangeCodeForSession(code)),
    signOut: async () => {
      const { error } = await auth.signOut();
      return { data: null, error: asError(error) };
    },
  };
}

let factory: BackendClientFactory = createAuthLibraryClient;
let settingsSource: () => BackendSettings = () => ({ url: buildSettings.hostedBackendUrl, key: buildSettings.hostedBackendKey });
let client: HostedBackendClient | null = null;

export function backendSettings(): BackendSettings {
  const s = settingsSource();
  return { url: s.url.trim(), key: s.key.trim() };
}

// The client, made on first use; none while the backend's address or key is not set.
export function getBackendClient(): HostedBackendClient | null {
  if (client) return client;
  const settings = backendSettings();
  if (!settings.url || !settings.key) return null;
  client = factory(settings);
  return client;
}

export function resetBackendClient(): void {
  client = null;
}

export async function getBackendSession(): Promise<HostedSession | null> {
  const c = getBackendClient();
  if (!c) return null;
  try {
    const { data, error } = await c.getSession();
    return error ? null : data.session;
  } catch {
    return null;
  }
}

// For tests: another client maker and other settings; with no arguments, the real ones again.
export function setBackendClientFactory(make?: BackendClientFactory, settings?: () => BackendSettings): void {
  factory = make ?? createAuthLibraryClient;
  settingsSource =
    settings ?? (() => ({ url: buildSettings.hostedBackendUrl, key: buildSettings.hostedBackendKey }));
  client = null;
}

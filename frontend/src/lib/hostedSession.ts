// The hosted-account session of this page: start-up with its repairs, the listeners that take
// sign-in results from the client and from the core, the three ways to sign in, and signing out.
import { buildSettings } from '../config';
import { useAuthStore } from '../stores/authStore';
import { aliasAnalyticsUser, identifyAnalyticsUser } from './analytics';
import * as api from './api';
import { listen, type UnlistenFn } from './event';
import { failureText } from './invoke';
import {
  getBackendClient,
  resetBackendClient,
  STORED_SESSION_PREFIX,
  type HostedSession,
} from './hostedBackend';

export const STORAGE_VERSION_KEY = 'varnelith.auth.storageVersion';
export const STORAGE_VERSION = '2';
export const PROVIDER_REDIRECT_URL = 'http://127.0.0.1:1420/supabase/callback';
export const NOT_CONFIGURED_MESSAGE = 'Signing in to a Varnelith account is not set up in this build of Varnelith.';

export type SignInAnswer = { ok: true; errorMessage?: undefined } | { ok: false; errorMessage: string };

function removeStoredSessions(): void {
  try {
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key?.startsWith(STORED_SESSION_PREFIX)) keys.push(key);
    }
    for (const key of keys) localStorage.removeItem(key);
  } catch {
    // Without local storage there is nothing stored to remove.
  }
}

// Discards every stored session once when the storage version changes; reports whether it did.
export function applyStorageVersionRule(): boolean {
  try {
    if (typeof localStorage === 'undefined') return false;
    if (localStorage.getItem(STORAGE_VERSION_KEY) === STORAGE_VERSION) return false;
    removeStoredSessions();
    localStorage.setItem(STORAGE_VERSION_KEY, STORAGE_VERSION);
    return true;
  } catch {
    return false;
  }
}

const ensureListener = () => api.ensureSupabaseOauthListener().then(() => undefined, () => undefined);

async function readSession(): Promise<HostedSession | null> {
  const c = getBackendClient();
  if (!c) return null;
  const { data, error } = await c.getSession();
  return error ? null : data.session;
}

// A fresh anonymous session after clearing what was stored; none when it cannot be had.
async function freshAnonymousSession(): Promise<HostedSession | null> {
  removeStoredSessions();
  resetBackendClient();
  const c = getBackendClient();
  if (!c) return null;
  await ensureListener();
  try {
    const { data, error } = await c.signInAnonymously();
    if (error) return null;
    const session = data.session ?? (await readSession());
    return session?.user ? session : null;
  } catch {
    return null;
  }
}

export async function bootstrapAuth(options: { recovery?: boolean } = {}): Promise<void> {
  const auth = useAuthStore.getState();
  auth.setAuthBootstrapStatus('pending');
  if (!options.recovery && applyStorageVersionRule()) resetBackendClient();
  if (!getBackendClient()) {
    auth.setAuthBootstrapStatus('error');
    return;
  }
  await ensureListener();
  try {
    let session = await readSession();
    if (session && !session.user) {
      removeStoredSessions();
      resetBackendClient();
      if (!getBackendClient()) {
        auth.setAuthBootstrapStatus('error');
        return;
      }
      session = await readSession();
    }
    if (!session) {
      const c = getBackendClient()!;
      const { data, error } = await c.signInAnonymously();
      if (error) {
        session = await freshAnonymousSession();
        if (!session) {
          auth.setAuthBootstrapStatus('error');
          return;
        }
      } else {
        session = data.session ?? (await readSession());
      }
    }
    if (!session?.user) {
      session = await freshAnonymousSession();
      if (!session) {
        auth.setAuthBootstrapStatus('error');
        return;
      }
    }
    useAuthStore.getState().applySession(session);
    if (useAuthStore.getState().identityType === null) {
      auth.setAuthBootstrapStatus('error');
      return;
    }
    auth.setAuthBootstrapStatus('ready');
  } catch {
    auth.setAuthBootstrapStatus('error');
  }
}

export async function recoverAuthSession(): Promise<void> {
  removeStoredSessions();
  resetBackendClient();
  await bootstrapAuth({ recovery: true });
}

// A hosted sign-in started here and not yet completed. Sign-in links that carry tokens are taken
// only while one is pending, so that a link crafted elsewhere cannot swap the user's session.
// The mark is stored with its time: a link that starts the program after a restart still finds
// it. It is cleared when used, and counts for no longer than a link lives.
export const HOSTED_SIGN_IN_PENDING_MS = 60 * 60 * 1000;
export const SIGN_IN_PENDING_KEY = 'varnelith.auth.signInPendingSince';

function storedPending(): number | null {
  try {
    const text = localStorage.getItem(SIGN_IN_PENDING_KEY);
    const since = text === null ? NaN : Number(text);
    return Number.isFinite(since) ? since : null;
  } catch {
    return null;
  }
}

export function markHostedSignInPending(now = Date.now()): void {
  try {
    localStorage.setItem(SIGN_IN_PENDING_KEY, String(now));
  } catch {
    // Without storage the mark cannot be kept; a later link is refused as one crafted elsewhere.
  }
}

export function hostedSignInPending(now = Date.now()): boolean {
  const since = storedPending();
  // A mark from the future (a clock set back) counts as expired like an old one.
  if (since === null || since > now || now - since > HOSTED_SIGN_IN_PENDING_MS) {
    if (since !== null) clearHostedSignInPending();
    return false;
  }
  return true;
}

export function clearHostedSignInPending(): void {
  try {
    localStorage.removeItem(SIGN_IN_PENDING_KEY);
  } catch {
    // Nothing stored.
  }
}

export async function signInWithEmailLink(email: string): Promise<SignInAnswer> {
  const c = getBackendClient();
  if (!c) return { ok: false, errorMessage: NOT_CONFIGURED_MESSAGE };
  try {
    const { error } = await c.sendEmailLink(email.trim(), buildSettings.emailRedirectUrl);
    if (error) return { ok: false, errorMessage: error.message };
  } catch (failure) {
    return { ok: false, errorMessage: failureText(failure) };
  }
  markHostedSignInPending();
  return { ok: true };
}

export async function signInWithProvider(provider: 'google' | 'azure'): Promise<SignInAnswer> {
  const c = getBackendClient();
  if (!c) return { ok: false, errorMessage: NOT_CONFIGURED_MESSAGE };
  try {
    await api.ensureSupabaseOauthListener();
  } catch (failure) {
    return { ok: false, errorMessage: failureText(failure) };
  }
  try {
    const { data, error } = await c.providerSignInUrl(provider, PROVIDER_REDIRECT_URL);
    if (error) return { ok: false, errorMessage: error.message };
    if (data.url) {
      markHostedSignInPending();
      await api.openUrl(data.url);
    }
  } catch (failure) {
    return { ok: false, errorMessage: failureText(failure) };
  }
  return { ok: true };
}

export async function signOutToAnonymous(): Promise<void> {
  const c = getBackendClient();
  if (!c) return;
  clearHostedSignInPending();
  const { error } = await c.signOut();
  if (error) return;
  try {
    await c.signInAnonymously();
  } catch {
    // The auth-state listener reports whatever session there is.
  }
}

// The identity the auth-state listener saw last, for the analytics alias of a new sign-in.
let lastIdentity: { userId: string; anonymous: boolean } | null = null;

export function listenBackendAuthChanges(): () => void {
  const c = getBackendClient();
  if (!c) return () => undefined;
  const { unsubscribe } = c.onAuthStateChange((_event, session) => {
    const user = session?.user ?? null;
    const next = user ? { userId: user.id, anonymous: !!user.is_anonymous } : null;
    if (lastIdentity?.anonymous && next && !next.anonymous && next.userId !== lastIdentity.userId) {
      aliasAnalyticsUser(next.userId, lastIdentity.userId);
    }
    lastIdentity = next;
    useAuthStore.getState().applySession(session);
    identifyAnalyticsUser();
  });
  return unsubscribe;
}

const text = (v: unknown): v is string => typeof v === 'string';

// One result of the core's loopback listener: a code to exchange, or the tokens themselves.
export async function handleHostedCallback(payload: unknown): Promise<void> {
  const c = getBackendClient();
  if (!c || !payload || typeof payload !== 'object' || Array.isArray(payload)) return;
  const p = payload as Record<string, unknown>;
  if (p.kind === 'pkce' && text(p.code)) {
    const { data, error } = await c.exchangeCodeForSession(p.code);
    if (error) return;
    const session = data.session ?? (await readSession());
    if (session?.user) useAuthStore.getState().applySession(session);
    return;
  }
  if (text(p.access_token)) {
    const { error } = await c.setSession(p.access_token, text(p.refresh_token) ? p.refresh_token : '');
    if (error) return;
    const session = await readSession();
    if (session?.user) useAuthStore.getState().applySession(session);
  }
}

export async function listenBackendOAuthCallback(): Promise<UnlistenFn> {
  const none: UnlistenFn = async () => undefined;
  if (!getBackendClient()) return none;
  try {
    return await listen<unknown>('supabase_oauth_callback', (e) => {
      void handleHostedCallback(e.payload).catch(() => undefined);
    });
  } catch {
    return none;
  }
}

export function resetHostedSessionForTests(): void {
  lastIdentity = null;
  clearHostedSignInPending();
}

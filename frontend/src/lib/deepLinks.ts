// `varnelith:` links: hosted sign-in links that carry a session's tokens, and Google connect
// callbacks that carry the code and state of a Google account connection started here.
import { useAuthStore } from '../stores/authStore';
import { invalidateCloudListingCache } from './cloudListing';
import { useCloudStore } from '../stores/cloudStore';
import * as api from './api';
import { getCurrent, onOpenUrl } from './deepLink';
import type { UnlistenFn } from './event';
import { backendSettings, getBackendClient, getBackendSession, type HostedSession } from './hostedBackend';
import { clearHostedSignInPending, hostedSignInPending } from './hostedSession';

const noop: UnlistenFn = async () => undefined;

function parse(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

const stripSlashes = (s: string) => s.replace(/^\/+|\/+$/g, '');

export function isHostedSignInLink(url: string): boolean {
  const u = parse(url);
  if (!u || u.protocol !== 'varnelith:') return false;
  const path = stripSlashes(u.pathname);
  return (u.hostname === 'auth' && !path.startsWith('google')) || path === 'auth';
}

export function hostedSignInTokens(url: string): { accessToken: string; refreshToken: string } | null {
  const u = parse(url);
  if (!u) return null;
  let access = u.searchParams.get('access_token');
  let refresh = u.searchParams.get('refresh_token');
  if (!access && u.hash.length > 1) {
    const fragment = new URLSearchParams(u.hash.slice(1));
    access = fragment.get('access_token');
    refresh = fragment.get('refresh_token') ?? refresh;
  }
  if (!access) return null;
  return { accessToken: access, refreshToken: refresh ?? '' };
}

export function isGoogleConnectCallback(url: string): boolean {
  const u = parse(url);
  if (!u || u.protocol !== 'varnelith:') return false;
  const path = stripSlashes(u.pathname.replace(/\\/g, '/').replace(/\/+/g, '/')).toLowerCase();
  return u.hostname.toLowerCase() === 'auth' ? path === 'google/callback' : path === 'auth/google/callback';
}

async function applyHostedSignInLink(url: string): Promise<void> {
  if (!isHostedSignInLink(url)) return;
  const tokens = hostedSignInTokens(url);
  if (!tokens) return;
  if (!hostedSignInPending()) {
    console.warn('[auth] ignored a sign-in link: no sign-in was started from this window');
    return;
  }
  const c = getBackendClient();
  if (!c) return;
  try {
    const { error } = await c.setSession(tokens.accessToken, tokens.refreshToken);
    if (error) return;
    const session = await getBackendSession();
    if (session?.user) {
      useAuthStore.getState().applySession(session);
      if (!session.user.is_anonymous) clearHostedSignInPending();
    }
  } catch {
    // A link the backend refuses is dropped; the session stays as it was.
  }
}

async function handleAuthLinks(urls: readonly unknown[] | null | undefined): Promise<void> {
  if (!Array.isArray(urls) || !getBackendClient()) return;
  for (const url of urls) if (typeof url === 'string') await applyHostedSignInLink(url);
}

async function wire(handle: (urls: readonly unknown[] | null) => Promise<void>): Promise<UnlistenFn> {
  if (typeof window === 'undefined') return noop;
  try {
    await handle(await getCurrent());
  } catch {
    // Without start links there is nothing to handle now.
  }
  try {
    return await onOpenUrl((urls) => void handle(urls).catch(() => undefined));
  } catch {
    return noop;
  }
}

export function wireAuthDeepLinks(): Promise<UnlistenFn> {
  return wire(handleAuthLinks);
}

// --- Google account connection ---

export const GOOGLE_INCOMPLETE_MESSAGE = 'Google sign-in was cancelled or the callback link was incomplete.';
export const GOOGLE_UNAVAILABLE_MESSAGE = 'Connection unavailable. Check Supabase configuration and try again.';
export const GOOGLE_NO_SESSION_MESSAGE = 'No session available for Google OAuth token exchange';
export const GOOGLE_INVALID_RESPONSE_MESSAGE = 'Invalid response from server after Google sign-in.';
export const GOOGLE_FAILED_MESSAGE = 'Failed to complete Google connection. Try again.';
export const SESSION_RETRY_MS = 500;

const handledStates = new Set<string>();

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function exchangeFailure(status: number, body: Record<string, unknown>): string {
  const error = body.error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  if (typeof error === 'string') return error;
  return `Token exchange failed (${status})`;
}

async function completeGoogleConnection(code: string, state: string): Promise<void> {
  const { url, key } = backendSettings();
  if (!getBackendClient() || !url || !key) throw new Error(GOOGLE_UNAVAILABLE_MESSAGE);
  let session: HostedSession | null = await getBackendSession();
  if (!session) {
    await sleep(SESSION_RETRY_MS);
    session = await getBackendSession();
  }
  if (!session?.access_token) throw new Error(GOOGLE_NO_SESSION_MESSAGE);
  const verifier = await api.consumeGoogleOauthPkceVerifier(state);
  const response = await fetch(`${url.replace(/\/+$/, '')}/functions/v1/google-oauth-token-exchange`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', apikey: key },
    body: JSON.stringify({ code, state, token: session.access_token, code_verifier: verifier }),
  });
  let body: Record<string, unknown> = {};
  try {
    const read = await response.json();
    if (read && typeof read === 'object' && !Array.isArray(read)) body = read;
  } catch {
    body = {};
  }
  if (!response.ok) throw new Error(exchangeFailure(response.status, body));
  if (typeof body.access_token !== 'string') throw new Error(GOOGLE_INVALID_RESPONSE_MESSAGE);
  const account = await api.storeGoogleOauthTokens({
    accessToken: body.access_token,
    refreshToken: typeof body.refresh_token === 'string' ? body.refresh_token : '',
    scope: typeof body.scope === 'string' ? body.scope : '',
    expiresIn: typeof body.expires_in === 'number' ? body.expires_in : 3600,
  });
  invalidateCloudListingCache(`google:${account.account_id}:`);
  await useCloudStore.getState().loadAccounts(true);
  useCloudStore.getState().setActiveAccount(account);
  useCloudStore.setState({ connectionState: 'connected', error: null, connectAccountInProgress: false });
}

export async function handleGoogleConnectCallback(url: string): Promise<void> {
  if (!isGoogleConnectCallback(url)) return;
  const u = parse(url)!;
  const code = (u.searchParams.get('code') ?? '').trim();
  const state = (u.searchParams.get('state') ?? '').trim();
  if (!code || !state) {
    useCloudStore.setState({ connectionState: 'error', error: GOOGLE_INCOMPLETE_MESSAGE, connectAccountInProgress: false });
    return;
  }
  if (handledStates.has(state)) return;
  handledStates.add(state);
  try {
    await completeGoogleConnection(code, state);
  } catch (failure) {
    const message =
      failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
    useCloudStore.setState({
      connectionState: 'error',
      error: message.trim() ? message : GOOGLE_FAILED_MESSAGE,
      connectAccountInProgress: false,
    });
  }
}

async function handleGoogleLinks(urls: readonly unknown[] | null | undefined): Promise<void> {
  if (!Array.isArray(urls)) return;
  for (const url of urls) if (typeof url === 'string') await handleGoogleConnectCallback(url);
}

export function wireGoogleConnectDeepLinks(): Promise<UnlistenFn> {
  return wire(handleGoogleLinks);
}

export function resetDeepLinksForTests(): void {
  handledStates.clear();
}

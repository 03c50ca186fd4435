// The hosted-account identity. The session itself (hosted client, sign-in flows) is started by
// `bootstrapAuth`; until a hosted backend is configured there is no session and the identity
// stays unknown.
import { create } from 'zustand';

export type AuthBootstrapStatus = 'idle' | 'loading' | 'ready' | 'error';
export type IdentityType = 'anonymous' | 'authenticated' | null;

interface AuthState {
  authBootstrapStatus: AuthBootstrapStatus;
  identityType: IdentityType;
  userId: string | null;
  accessToken: string | null;
}

export const useAuthStore = create<AuthState>()(() => ({
  authBootstrapStatus: 'idle',
  identityType: null,
  userId: null,
  accessToken: null,
}));

export function isSignedIn(s: Pick<AuthState, 'authBootstrapStatus' | 'identityType'>): boolean {
  return s.authBootstrapStatus === 'ready' && s.identityType === 'authenticated';
}

export async function bootstrapAuth(): Promise<void> {
  useAuthStore.setState({ authBootstrapStatus: 'ready' });
}

export async function installAuthStateListener(): Promise<void> {}

export async function installHostedCallbackListener(): Promise<void> {}

// The hosted-account identity: who the hosted session belongs to and whether start-up found one.
// The session itself is kept by the hosted backend's client (lib/hostedSession).
import { create } from 'zustand';
import type { HostedSession } from '../lib/hostedBackend';

export type AuthBootstrapStatus = 'pending' | 'ready' | 'error';
export type IdentityType = 'anonymous' | 'authenticated' | null;

interface AuthState {
  userId: string | null;
  userEmail: string | null;
  identityType: IdentityType;
  authBootstrapStatus: AuthBootstrapStatus;
  setAuthBootstrapStatus(status: AuthBootstrapStatus): void;
  applySession(session: HostedSession | null | undefined): void;
}

export const useAuthStore = create<AuthState>()((set) => ({
  userId: null,
  userEmail: null,
  identityType: null,
  authBootstrapStatus: 'pending',
  setAuthBootstrapStatus: (status) => set({ authBootstrapStatus: status }),
  applySession: (session) => {
    const user = session?.user ?? null;
    const email = typeof user?.email === 'string' ? user.email.trim() : '';
    set({
      userId: user?.id ?? null,
      userEmail: email === '' ? null : email,
      identityType: !user ? null : user.is_anonymous ? 'anonymous' : 'authenticated',
      ...(user ? { authBootstrapStatus: 'ready' as const } : {}),
    });
  },
}));

export function isSignedIn(s: Pick<AuthState, 'authBootstrapStatus' | 'identityType'>): boolean {
  return s.authBootstrapStatus === 'ready' && s.identityType === 'authenticated';
}

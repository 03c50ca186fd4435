// The Settings screen's Account tab: this app's sign-in and the connected Google and Microsoft
// accounts.
import { useEffect, useRef, type ReactNode } from 'react';
import { getBackendSession } from '../../lib/hostedBackend';
import { recoverAuthSession, signOutToAnonymous } from '../../lib/hostedSession';
import { useAuthStore } from '../../stores/authStore';
import { useCloudStore } from '../../stores/cloudStore';
import { ActionButton, DangerButton, RowCard, SectionCard } from './cards';

// A ready session without an identity is recovered once; still none asks for sign-in.
function useSessionRecovery(onRequestLogin: () => void) {
  const authStatus = useAuthStore((s) => s.authBootstrapStatus);
  const identity = useAuthStore((s) => s.identityType);
  const recovered = useRef(false);
  useEffect(() => {
    if (recovered.current || authStatus !== 'ready' || identity !== null) return;
    recovered.current = true;
    void (async () => {
      try {
        await recoverAuthSession();
      } catch {
        // Judged by the state below.
      }
      const after = useAuthStore.getState();
      if (after.authBootstrapStatus === 'ready' && after.identityType === null) onRequestLogin();
    })();
  }, [authStatus, identity, onRequestLogin]);
}

function SignInRow({ onRequestLogin }: { onRequestLogin: () => void }) {
  const authStatus = useAuthStore((s) => s.authBootstrapStatus);
  const identity = useAuthStore((s) => s.identityType);
  const email = useAuthStore((s) => s.userEmail);
  if (authStatus === 'error' || (authStatus === 'ready' && identity === 'anonymous')) {
    return (
      <RowCard>
        <span>Not signed in</span>
        <ActionButton onClick={onRequestLogin}>Continue</ActionButton>
      </RowCard>
    );
  }
  if (authStatus === 'pending' || identity === null) {
    return (
      <RowCard>
        <span className="vl-muted">Loading account…</span>
      </RowCard>
    );
  }
  return (
    <RowCard>
      <span className="vl-row-stack">
        <strong>Account</strong>
        {email && <span className="vl-muted">{email}</span>}
      </span>
      <DangerButton
        onClick={() =>
          void (async () => {
            try {
              await signOutToAnonymous();
            } catch {
              // The session read below tells what is left.
            }
            useAuthStore.getState().applySession(await getBackendSession().catch(() => null));
          })()
        }
      >
        Log out
      </DangerButton>
    </RowCard>
  );
}

function OnlineAccounts() {
  const accounts = useCloudStore((s) => s.connectedAccounts);
  let rows: ReactNode;
  if (accounts.length === 0) {
    rows = (
      <RowCard>
        <span>Connect Google or Microsoft to use email and cloud files in Varnelith.</span>
      </RowCard>
    );
  } else {
    rows = (
      <div className="vl-account-rows">
        {accounts.map((a) => (
          <RowCard key={a.account_id}>
            <span className="vl-row-stack">
              <strong>{a.provider === 'microsoft' ? 'Microsoft' : 'Google'}</strong>
              <span className="vl-muted">{a.email || 'Unknown'}</span>
            </span>
            <DangerButton onClick={() => void useCloudStore.getState().disconnectAccount(a.account_id).catch(() => undefined)}>
              Disconnect
            </DangerButton>
          </RowCard>
        ))}
      </div>
    );
  }
  return (
    <SectionCard
      title="Online Accounts"
      footer={<ActionButton onClick={() => useCloudStore.getState().openConnectAccountModal()}>Add account</ActionButton>}
    >
      {rows}
    </SectionCard>
  );
}

export function AccountPanel({ onRequestLogin }: { onRequestLogin: () => void }) {
  useSessionRecovery(onRequestLogin);
  return (
    <>
      <SectionCard title="Account">
        <SignInRow onRequestLogin={onRequestLogin} />
      </SectionCard>
      <OnlineAccounts />
    </>
  );
}

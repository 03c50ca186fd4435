// What the Email tab shows before any account is there: a placeholder while the stored accounts
// are read, then the offer to connect one.
import { useState } from 'react';
import { Skeleton } from '../../components/surfaces';
import { Details } from '../../components/Details';
import { splitDetails } from '../../lib/failureDetails';
import { connectMailProvider } from '../../stores/mailAccounts';
import { useCloudStore } from '../../stores/cloudStore';
import { PlaceholderRows } from './parts';

export function AccountsLoading() {
  return (
    <div className="vl-mail vl-mail-placeholder-layout" aria-busy="true">
      <Skeleton className="vl-mail-skel-col-narrow" />
      <Skeleton className="vl-mail-skel-col" />
      <div className="vl-mail-center">
        <Skeleton className="vl-mail-skel-header" />
        <PlaceholderRows />
      </div>
    </div>
  );
}

export function ConnectPanel() {
  const connectionState = useCloudStore((s) => s.connectionState);
  const cloudError = useCloudStore((s) => s.error);
  const [busyProvider, setBusyProvider] = useState<'google' | 'microsoft' | null>(null);
  const connect = (provider: 'google' | 'microsoft') => {
    useCloudStore.getState().clearError();
    setBusyProvider(provider);
    connectMailProvider(provider)
      .catch(() => undefined)
      .finally(() => setBusyProvider(null));
  };
  const connecting = connectionState === 'connecting' ? busyProvider : null;
  return (
    <div className="vl-mail vl-mail-connect">
      <section className="vl-mail-connect-panel" aria-label="Connect an account">
        <h2 className="vl-heading">Connect an account</h2>
        <p className="vl-muted">Add Google or Microsoft to read mail in Varnelith. Your data stays in your accounts.</p>
        {cloudError && (
          <div className="vl-mail-error-box" role="alert">
            <strong>Could not connect</strong>
            <span>{splitDetails(cloudError).message}</span>
            {splitDetails(cloudError).details && <Details text={splitDetails(cloudError).details!} />}
            <button type="button" className="vl-button vl-button-ghost vl-button-sm" onClick={() => useCloudStore.getState().clearError()}>
              Dismiss
            </button>
          </div>
        )}
        <div className="vl-mail-connect-options">
          <button type="button" className="vl-button vl-button-secondary vl-button-md" disabled={!!connecting} onClick={() => connect('google')}>
            {connecting === 'google' ? 'Connecting…' : 'Connect Google'}
          </button>
          <button type="button" className="vl-button vl-button-secondary vl-button-md" disabled={!!connecting} onClick={() => connect('microsoft')}>
            {connecting === 'microsoft' ? 'Connecting…' : 'Connect Microsoft'}
          </button>
        </div>
      </section>
    </div>
  );
}

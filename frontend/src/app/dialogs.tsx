// The application-wide dialogs that the app root holds.
import { Button } from '../components/controls';
import { ModalShell } from '../components/surfaces';
import { useCloudStore } from '../stores/cloudStore';
import { useUiStore } from '../stores/uiStore';

export function ErrorDialog() {
  const error = useUiStore((s) => s.error);
  const setError = useUiStore((s) => s.setError);
  if (!error) return null;
  return (
    <ModalShell onBackdropClick={() => setError(null)} panelProps={{ 'aria-labelledby': 'vl-error-title' } as never}>
      <h2 id="vl-error-title" className="vl-modal-title">
        {error.title}
      </h2>
      <p className="vl-modal-text">{error.message}</p>
      {error.details && <pre className="vl-modal-details">{error.details}</pre>}
      <div className="vl-modal-actions">
        <Button onClick={() => setError(null)}>OK</Button>
      </div>
    </ModalShell>
  );
}

export function useConnectModal() {
  const open = useCloudStore((s) => s.connectAccountModalOpen);
  const busy = useCloudStore((s) => s.connectAccountInProgress);
  return { open, busy };
}

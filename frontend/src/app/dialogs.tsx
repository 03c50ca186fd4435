// The application-wide dialogs that the app root holds.
import { Button } from '../components/controls';
import { Details } from '../components/Details';
import { splitDetails } from '../lib/failureDetails';
import { ModalShell } from '../components/surfaces';
import { useCloudStore } from '../stores/cloudStore';
import { useUiStore } from '../stores/uiStore';

export function ErrorDialog() {
  const error = useUiStore((s) => s.error);
  const setError = useUiStore((s) => s.setError);
  if (!error) return null;
  // A core text may carry its own technical part after a "Details:" line.
  const split = error.details ? { message: error.message, details: error.details } : splitDetails(error.message);
  return (
    <ModalShell onBackdropClick={() => setError(null)} panelProps={{ 'aria-labelledby': 'vl-error-title' } as never}>
      <h2 id="vl-error-title" className="vl-modal-title">
        {error.title}
      </h2>
      <p className="vl-modal-text">{split.message}</p>
      {split.details && <Details text={split.details} />}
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

// The application-wide dialogs that the app root holds.
import { Button } from '../components/controls';
import { ModalShell } from '../components/surfaces';
import { buildSettings } from '../config';
import type { UpdateManifest } from '../lib/update';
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

export function AboutModal({ onClose }: { onClose: () => void }) {
  return (
    <ModalShell onBackdropClick={onClose}>
      <h2 className="vl-modal-title">Varnelith</h2>
      <p className="vl-modal-text">Version {buildSettings.appVersion}</p>
      <div className="vl-modal-actions">
        <Button onClick={onClose}>Close</Button>
      </div>
    </ModalShell>
  );
}

export function ConnectAccountModal({
  busy,
  onClose,
  onGoogle,
  onMicrosoft,
}: {
  busy: boolean;
  onClose: () => void;
  onGoogle: () => void;
  onMicrosoft: () => void;
}) {
  return (
    <ModalShell onBackdropClick={onClose}>
      <h2 className="vl-modal-title">Connect an account</h2>
      <div className="vl-modal-actions">
        <Button variant="secondary" disabled={busy} onClick={onGoogle}>
          Google
        </Button>
        <Button variant="secondary" disabled={busy} onClick={onMicrosoft}>
          Microsoft
        </Button>
        <Button variant="ghost" onClick={onClose}>
          Cancel
        </Button>
      </div>
    </ModalShell>
  );
}

export function LoginModal({ onClose }: { onClose: () => void }) {
  return (
    <ModalShell onBackdropClick={onClose}>
      <h2 className="vl-modal-title">Sign in</h2>
      <div className="vl-modal-actions">
        <Button variant="ghost" onClick={onClose}>
          Close
        </Button>
      </div>
    </ModalShell>
  );
}

export function UpdateAvailableModal({ offer, onDismiss }: { offer: UpdateManifest; onDismiss: () => void }) {
  return (
    <ModalShell onBackdropClick={onDismiss}>
      <h2 className="vl-modal-title">Update available</h2>
      <p className="vl-modal-text">
        Version {offer.version} is available (you have {buildSettings.appVersion}).
      </p>
      {offer.release_notes && <p className="vl-modal-text vl-prewrap">{offer.release_notes}</p>}
      <div className="vl-modal-actions">
        <Button variant="ghost" onClick={onDismiss}>
          Later
        </Button>
      </div>
    </ModalShell>
  );
}

export function useConnectModal() {
  const open = useCloudStore((s) => s.connectAccountModalOpen);
  const busy = useCloudStore((s) => s.connectAccountInProgress);
  return { open, busy };
}

// The Update available dialog.
import { Button } from '../components/controls';
import { Icon } from '../components/Icon';
import { ModalShell, useModalDismiss } from '../components/surfaces';
import * as api from '../lib/api';
import './settings.css';

export function isHttpsAddress(text: string): boolean {
  try {
    return new URL(text).protocol === 'https:';
  } catch {
    return false;
  }
}

export function UpdateAvailableModal({
  isOpen,
  onDismiss,
  remoteVersion,
  currentVersion,
  releaseNotes,
  downloadUrl,
}: {
  isOpen: boolean;
  onDismiss: () => void;
  remoteVersion: string;
  currentVersion: string;
  releaseNotes?: string | null;
  downloadUrl: string;
}) {
  useModalDismiss(isOpen, onDismiss);
  if (!isOpen) return null;
  const notes = (releaseNotes ?? '').trim();
  return (
    <ModalShell onBackdropClick={onDismiss} panelClassName="vl-update-panel" panelProps={{ 'aria-label': 'Update available' }}>
      <p className="vl-update-caption">Update available</p>
      <span className="vl-update-icon">
        <Icon name="varnelithMarkWhite" size={40} />
      </span>
      <h2 className="vl-modal-title">
        Varnelith {remoteVersion} is available
      </h2>
      <p className="vl-modal-text">You're on version {currentVersion}</p>
      {notes && <p className="vl-update-notes">{notes}</p>}
      <div className="vl-update-actions">
        <Button variant="secondary" onClick={onDismiss}>
          Later
        </Button>
        <Button
          onClick={() => {
            // The manifest comes from outside: only an https address is handed to the system.
            if (isHttpsAddress(downloadUrl)) void api.openUrl(downloadUrl).catch(() => undefined);
            onDismiss();
          }}
        >
          Download Update
        </Button>
      </div>
    </ModalShell>
  );
}

// The Continue/Cancel dialog: a titled modal with its content, an optional extra in the footer
// and the two buttons on the right; a click on the backdrop cancels.
import { useId, type ReactNode } from 'react';
import { Button } from './controls';
import { ModalShell } from './surfaces';

export interface ConfirmDialogProps {
  title: ReactNode;
  children?: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  footerExtra?: ReactNode;
  confirmDisabled?: boolean;
  // The confirm button takes the first focus, so Enter continues.
  focusConfirm?: boolean;
  onContinue: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  title,
  children,
  confirmLabel = 'Continue',
  cancelLabel = 'Cancel',
  footerExtra,
  confirmDisabled = false,
  focusConfirm = false,
  onContinue,
  onCancel,
}: ConfirmDialogProps) {
  const titleId = useId();
  return (
    <ModalShell onBackdropClick={onCancel} panelProps={{ 'aria-labelledby': titleId }}>
      <h2 id={titleId} className="vl-modal-title">
        {title}
      </h2>
      <div className="vl-modal-text">{children}</div>
      {footerExtra}
      <div className="vl-modal-actions">
        <Button variant="secondary" onClick={onCancel}>
          {cancelLabel}
        </Button>
        <Button disabled={confirmDisabled} onClick={onContinue} {...(focusConfirm ? { 'data-autofocus': '' } : {})}>
          {confirmLabel}
        </Button>
      </div>
    </ModalShell>
  );
}

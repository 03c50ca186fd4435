import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConnectAccountModal } from '../views/ConnectAccountModal';
import { ConfirmDialog } from './ConfirmDialog';
import { DestructiveConfirmDialog } from './surfaces';

afterEach(cleanup);

// A page with a button that opens the dialog, so focus has somewhere to come back to.
function Page({ dialog }: { dialog: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      <button type="button">Behind</button>
      {open && dialog(() => setOpen(false))}
    </>
  );
}

const cases: [string, (cancel: () => void) => ReactNode, string, string][] = [
  [
    'the Continue/Cancel dialog',
    (cancel) => (
      <ConfirmDialog title="Export your context" onContinue={() => undefined} onCancel={cancel}>
        <p>text</p>
      </ConfirmDialog>
    ),
    'Cancel',
    'Continue',
  ],
  [
    'the delete dialog',
    (cancel) => <DestructiveConfirmDialog isOpen title="Delete?" confirmLabel="Delete" onConfirm={() => undefined} onCancel={cancel} />,
    'Cancel',
    'Delete',
  ],
  [
    'the connect-account dialog',
    (cancel) => <ConnectAccountModal isOpen onClose={cancel} onConnectGoogle={() => undefined} onConnectMicrosoft={() => undefined} />,
    'Google',
    'Cancel',
  ],
];

describe('dialogs and the keyboard', () => {
  it.each(cases)('%s takes focus, keeps Tab inside, cancels on Escape and gives focus back', (_, dialog, first, last) => {
    const cancelled = vi.fn();
    render(<Page dialog={(close) => dialog(() => (cancelled(), close()))} />);
    const opener = screen.getByRole('button', { name: 'Open' });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement?.textContent).toContain(first);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement?.textContent).toContain(last);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement?.textContent).toContain(first);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(cancelled).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('only the dialog opened last answers Escape', () => {
    const outer = vi.fn();
    const inner = vi.fn();
    render(
      <>
        <ConfirmDialog title="Outer" onContinue={() => undefined} onCancel={outer} />
        <DestructiveConfirmDialog isOpen title="Inner" onConfirm={() => undefined} onCancel={inner} />
      </>,
    );
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });
});

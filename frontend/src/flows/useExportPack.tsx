// The export step of Download Context: the instruction dialog (once, unless the user asked not
// to see it again), the folder dialog, the export command and the reveal of the exported file.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { ConfirmDialog } from '../components/ConfirmDialog';
import * as api from '../lib/api';
import { open } from '../lib/dialog';

export const SKIP_INSTRUCTION_KEY = 'varnelith.export.skipPreDownloadInstruction';

// `revealed` is false when the file manager could not be opened on the export.
export type ExportOutcome =
  | { status: 'ok'; exportDir: string; primaryOutputPath: string; revealed: boolean }
  | { status: 'cancelled' };
type DialogAnswer = 'cancel' | { skipNext: boolean };

interface OpenDialog {
  projectId: string;
  projectName: string;
  // The name the export will give the folder, once the core has said it.
  folderName: string | null;
  partCount: number | null;
  loading: boolean;
  serial: number;
}

function skipStored(): boolean {
  try {
    return localStorage.getItem(SKIP_INSTRUCTION_KEY) === '1';
  } catch {
    return false;
  }
}

export function isExportCancellation(failure: unknown): boolean {
  const message = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  return message.includes(api.EXPORT_CONTEXT_USER_CANCELLED_MESSAGE) || message.includes('Export cancelled');
}

function InstructionDialog({ dialog, onAnswer }: { dialog: OpenDialog; onAnswer: (a: DialogAnswer) => void }) {
  const [skip, setSkip] = useState(false);
  return (
    <ConfirmDialog
      title="Export your context"
      focusConfirm
      onCancel={() => onAnswer('cancel')}
      onContinue={() => onAnswer({ skipNext: skip })}
      footerExtra={
        <label className="vl-check">
          <input type="checkbox" checked={skip} onChange={(e) => setSkip(e.target.checked)} />
          Don’t show this again
        </label>
      }
    >
      <p>You’re about to choose a folder on your computer.</p>
      <p>
        Varnelith will create a folder named <span className="vl-medium">{dialog.folderName ?? dialog.projectName}</span> and place your context
        file inside. This file is ready to upload to tools like ChatGPT or Claude.
      </p>
      <p>Just upload the file and you’re good to go.</p>
      {dialog.loading && <p className="vl-small">Checking export size…</p>}
      {!dialog.loading && dialog.partCount !== null && dialog.partCount > 1 && (
        <>
          <p>If your context is large, it will be split into multiple files.</p>
          <p>Start with part 1, it includes everything needed to guide the AI. The other files continue the content.</p>
        </>
      )}
    </ConfirmDialog>
  );
}

export function useExportPack(): {
  exportPack: (snapshot: { projectId: string; projectName: string }) => Promise<ExportOutcome>;
  instructionModal: ReactNode;
} {
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const current = useRef<OpenDialog | null>(null);
  const answer = useRef<((a: DialogAnswer) => void) | null>(null);
  const serial = useRef(0);

  const ask = useCallback((projectId: string, projectName: string) => {
    const opened: OpenDialog = { projectId, projectName, folderName: null, partCount: null, loading: true, serial: ++serial.current };
    current.current = opened;
    setDialog(opened);
    const stillOpen = () => current.current?.serial === opened.serial && current.current.projectId === projectId;
    api.exportLlmContextShape(projectId).then(
      (shape) => {
        if (!stillOpen()) return;
        const next = { ...current.current!, partCount: shape.part_count, folderName: shape.folder_name || null, loading: false };
        current.current = next;
        setDialog(next);
      },
      () => {
        if (!stillOpen()) return;
        const next = { ...current.current!, loading: false };
        current.current = next;
        setDialog(next);
      },
    );
    return new Promise<DialogAnswer>((resolve) => {
      answer.current = (a) => {
        answer.current = null;
        current.current = null;
        setDialog(null);
        resolve(a);
      };
    });
  }, []);

  const exportPack = useCallback(
    async ({ projectId, projectName }: { projectId: string; projectName: string }): Promise<ExportOutcome> => {
      if (!skipStored()) {
        const reply = await ask(projectId, projectName);
        if (reply === 'cancel') return { status: 'cancelled' };
        if (reply.skipNext) {
          try {
            localStorage.setItem(SKIP_INSTRUCTION_KEY, '1');
          } catch {
            // Without local storage the dialog simply shows again next time.
          }
        }
      }
      const picked = await open({ directory: true, multiple: false, title: 'Choose folder for exported context' });
      const folder = Array.isArray(picked) ? picked[0] : picked;
      if (typeof folder !== 'string' || folder === '') return { status: 'cancelled' };
      let result;
      try {
        result = await api.exportLLMContext(projectId, folder);
      } catch (failure) {
        if (isExportCancellation(failure)) return { status: 'cancelled' };
        throw failure;
      }
      const revealed = await api.revealExportInFinder(result.primary_output_path).then(
        () => true,
        () => false,
      );
      return { status: 'ok', exportDir: result.export_dir, primaryOutputPath: result.primary_output_path, revealed };
    },
    [ask],
  );

  const instructionModal = dialog ? (
    <InstructionDialog key={dialog.serial} dialog={dialog} onAnswer={(a) => answer.current?.(a)} />
  ) : null;
  return { exportPack, instructionModal };
}

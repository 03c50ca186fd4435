// Selecting a whole local folder, asking first when it would add a great many files.
import { useCallback, useState } from 'react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import * as api from '../../lib/api';
import { useProjectStore } from '../../stores/projectStore';

export function useSelectAllInDirectoryWithWarn() {
  const [question, setQuestion] = useState<{ threshold: number; answer: (yes: boolean) => void } | null>(null);
  const selectAllInDirectoryWithWarn = useCallback(async (path: string, skipHidden = true) => {
    const select = () => useProjectStore.getState().selectAllInDirectory(path, skipHidden);
    let preview;
    try {
      const project = useProjectStore.getState().currentProject as { convert_markdown_sources?: boolean } | null;
      preview = await api.countDirectorySelectionPreview(path, project?.convert_markdown_sources !== false);
    } catch {
      return select();
    }
    if (!preview.supported_truncated && !(preview.supported_count > preview.warn_threshold)) return select();
    const yes = await new Promise<boolean>((resolve) => {
      let given = false;
      setQuestion({
        threshold: preview.warn_threshold,
        answer: (v) => {
          if (given) return;
          given = true;
          setQuestion(null);
          resolve(v);
        },
      });
    });
    if (yes) await select();
  }, []);
  const largeFolderModal = question ? (
    <ConfirmDialog
      title="This folder is large"
      confirmLabel="Select anyway"
      cancelLabel="Cancel"
      onContinue={() => question.answer(true)}
      onCancel={() => question.answer(false)}
    >
      <p>It would add over {question.threshold} files that Varnelith can convert.</p>
      <p>Preparing a selection this size takes a while, and the app may be unresponsive until it finishes.</p>
      <p>Smaller, focused selections tend to give AI tools better results.</p>
    </ConfirmDialog>
  ) : null;
  return { selectAllInDirectoryWithWarn, largeFolderModal };
}

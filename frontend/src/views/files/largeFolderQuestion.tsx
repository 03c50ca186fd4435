// Selecting a whole local folder, asking first when it would add a great many files.
import { useCallback, useState } from 'react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import * as api from '../../lib/api';
import { useProjectStore } from '../../stores/projectStore';

// The count the preview found when it counted them all; "over" the count reached when it stopped
// early (or the threshold, when it found fewer than that).
export function largeFolderCountText({ threshold, count, truncated }: { threshold: number; count: number; truncated: boolean }): string {
  const shown = (n: number) => n.toLocaleString('en-US');
  const words = truncated ? `over ${shown(Math.max(count, threshold))}` : count > threshold ? shown(count) : `over ${shown(threshold)}`;
  return `It would add ${words} files that Varnelith can convert.`;
}

export function useSelectAllInDirectoryWithWarn() {
  const [question, setQuestion] = useState<{ threshold: number; count: number; truncated: boolean; answer: (yes: boolean) => void } | null>(
    null,
  );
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
        count: preview.supported_count,
        truncated: !!preview.supported_truncated,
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
      <p>{largeFolderCountText(question)}</p>
      <p>Preparing a selection this size takes a while, and the app may be unresponsive until it finishes.</p>
      <p>Smaller, focused selections tend to give AI tools better results.</p>
    </ConfirmDialog>
  ) : null;
  return { selectAllInDirectoryWithWarn, largeFolderModal };
}

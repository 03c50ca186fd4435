// Ticking files and whole folders in the column browser. A local folder is selected as one path
// (with exclusions for files taken out); a cloud folder is walked once and its files ticked.
import { useRef, useState } from 'react';
import { collectCloudFolderFiles } from '../../lib/cloudListing';
import type { BrowserItem } from '../../lib/fileSupport';
import { isDescendantPath, parseCloudUri, pathsEqual, resolveHomePath, toSelectionKey } from '../../lib/paths';
import type { ConnectedAccount } from '../../lib/types';
import { useProjectStore } from '../../stores/projectStore';
import { countRule, findAccount, folderKey, localFolderState, type FolderState } from './folderState';

interface TicksInput {
  accounts: ConnectedAccount[];
  homeDir?: string | null;
  showHidden: boolean;
  knownWithScreen: Map<string, Set<string>>;
  addKnown(folder: string, uris: Iterable<string>): void;
  selectAllInDirectoryWithWarn(path: string, skipHidden?: boolean): Promise<unknown>;
}

export function useColumnTicks({ accounts, homeDir, showHidden, knownWithScreen, addKnown, selectAllInDirectoryWithWarn }: TicksInput) {
  const selectedPaths = useProjectStore((s) => s.selectedPaths);
  const selectedSet = useProjectStore((s) => s.selectedPathsSet);
  const excludedPaths = useProjectStore((s) => s.excludedPaths);
  const [tickKey, setTickKey] = useState<string | null>(null);
  const [subtreeFiles, setSubtreeFiles] = useState<Map<string, string[]>>(() => new Map());
  const tickRunning = useRef(false);

  const folderState = (item: BrowserItem): FolderState => {
    if (item.provider === 'local') return localFolderState(item.path, selectedPaths, excludedPaths, homeDir);
    const key = folderKey(item.path);
    if (tickKey === key) return 'loading';
    const whole = subtreeFiles.get(key);
    if (whole) return countRule(whole, selectedSet);
    const known = knownWithScreen.get(key);
    if (known && known.size > 0) return countRule(known, selectedSet);
    return 'none';
  };

  const tickFile = (item: BrowserItem) => {
    const store = useProjectStore.getState();
    const key = toSelectionKey(item.path);
    if (item.provider === 'local') {
      const selected = store.selectedPathsSet.has(key);
      const underSelectedFolder = store.selectedPaths.some((p) => isDescendantPath(key, resolveHomePath(p, homeDir)));
      // A file beneath a selected folder is taken out by an exclusion, or the folder would bring it back.
      if (selected && underSelectedFolder) {
        const excluded = store.excludedPaths.includes(key) ? store.excludedPaths : [...store.excludedPaths, key];
        void store.setSelectedPaths(store.selectedPaths.filter((p) => p !== key), { excluded_paths: excluded });
        return;
      }
      if (!selected && store.excludedPaths.some((p) => pathsEqual(p, key))) {
        void store.setSelectedPaths([...store.selectedPaths, key], {
          excluded_paths: store.excludedPaths.filter((p) => !pathsEqual(p, key)),
        });
        return;
      }
    }
    void store.togglePath(item.path);
  };

  const tickLocalFolder = async (item: BrowserItem) => {
    const store = useProjectStore.getState();
    const f = resolveHomePath(item.path, homeDir);
    if (folderState(item) === 'full') {
      const beneathOrSame = (p: string) => pathsEqual(p, f) || isDescendantPath(resolveHomePath(p, homeDir), f);
      await store.setSelectedPaths(store.selectedPaths.filter((p) => !beneathOrSame(p)), {
        excluded_paths: store.excludedPaths.filter((p) => !beneathOrSame(p)),
      });
    } else {
      await selectAllInDirectoryWithWarn(item.path, !showHidden);
    }
  };

  const tickFolder = async (item: BrowserItem) => {
    if (item.provider === 'local') return tickLocalFolder(item);
    if (tickRunning.current) return;
    const account = findAccount(accounts, item.path);
    const ref = parseCloudUri(item.path);
    if (!account || !ref) return;
    const key = folderKey(item.path);
    tickRunning.current = true;
    setTickKey(key);
    try {
      let list = subtreeFiles.get(key);
      if (!list) {
        const walked = await collectCloudFolderFiles(account, ref.folderId);
        list = walked.uris;
        const stored = list;
        setSubtreeFiles((old) => new Map(old).set(key, stored));
        for (const [folder, set] of walked.folderSubtreeSupportedFiles) addKnown(folder, set);
      }
      if (list.length === 0) return;
      const now = useProjectStore.getState();
      const state = countRule(list, now.selectedPathsSet);
      const keys = new Set(list.map(toSelectionKey));
      const next =
        state === 'full'
          ? now.selectedPaths.filter((p) => !keys.has(p))
          : [...now.selectedPaths, ...[...keys].filter((k) => !now.selectedPathsSet.has(k))];
      await now.setSelectedPaths(next, { excluded_paths: now.excludedPaths });
    } catch {
      // A failed walk changes nothing.
    } finally {
      tickRunning.current = false;
      setTickKey(null);
    }
  };

  return { folderState, tickFile, tickFolder, isSelected: (path: string) => selectedSet.has(toSelectionKey(path)) };
}

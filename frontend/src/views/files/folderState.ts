// How much of a folder is selected, and the small helpers the column browser's parts share.
import type { SelectionLook } from '../../components/sidebar';
import type { BrowserItem } from '../../lib/fileSupport';
import { isCloudUri, isDescendantPath, parseCloudUri, pathsEqual, resolveHomePath, toSelectionKey } from '../../lib/paths';
import type { ConnectedAccount } from '../../lib/types';

export interface Column {
  path: string;
  entries: BrowserItem[];
  selectedFolderPath?: string;
}

export type FolderState = 'none' | 'partial' | 'full' | 'loading';

export const stripSlash = (text: string) => text.replace(/\/+$/, '');

// The supported cloud files among a column's rows.
export const supportedCloudPaths = (entries: readonly BrowserItem[]) =>
  entries.filter((e) => !e.isFolder && e.isSupported && e.provider !== 'local').map((e) => e.path);

export function folderKey(path: string, home?: string | null): string {
  return isCloudUri(path) ? stripSlash(path) : resolveHomePath(path, home);
}

// "none", "partial" or "full" by how many of the files are selected.
export function countRule(files: Iterable<string>, selected: ReadonlySet<string>): FolderState {
  let total = 0;
  let inSelection = 0;
  for (const uri of files) {
    total++;
    if (selected.has(toSelectionKey(uri))) inSelection++;
  }
  if (total === 0 || inSelection === 0) return 'none';
  return inSelection === total ? 'full' : 'partial';
}

export function localFolderState(folder: string, selected: readonly string[], excluded: readonly string[], home?: string | null): FolderState {
  const f = resolveHomePath(folder, home);
  if (selected.some((p) => pathsEqual(p, f))) {
    // A file taken out of a selected folder leaves the folder only partly selected.
    return excluded.some((p) => isDescendantPath(resolveHomePath(p), f)) ? 'partial' : 'full';
  }
  return selected.some((p) => isDescendantPath(resolveHomePath(p), f)) ? 'partial' : 'none';
}

export const LOOK: Record<FolderState, SelectionLook> = { none: 'deselected', partial: 'partial', full: 'selected', loading: 'loading' };
export const FOLDER_WORDS: Record<FolderState, string> = {
  none: 'not selected',
  partial: 'partially selected',
  full: 'selected',
  loading: 'loading selection',
};

export function findAccount(accounts: readonly ConnectedAccount[], uri: string): ConnectedAccount | undefined {
  const ref = parseCloudUri(uri);
  return ref ? accounts.find((a) => a.provider === ref.provider && a.account_id === ref.accountId) : undefined;
}

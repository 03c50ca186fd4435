// The column browser of the Files & Folders tab: one folder per column, left to right, each row
// with its selection control. Local folders are listed one level at a time; cloud folders come
// from the listing cache at once and are refreshed behind the view.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { Skeleton } from '../components/surfaces';
import { activateOnKeys, FileRow, RowIcon, SelectionControl, type SelectionLook } from '../components/sidebar';
import * as api from '../lib/api';
import {
  cloudListingKey,
  collectCloudFolderFiles,
  getCachedCloudListing,
  listCloudFolderPage,
  samePage,
  setCachedCloudListing,
  type CloudPage,
} from '../lib/cloudListing';
import { cloudBrowserItem, localBrowserItem, UNSUPPORTED_FILE_TEXT, type BrowserItem } from '../lib/fileSupport';
import { failureText } from '../lib/invoke';
import { isCloudUri, isDescendantPath, parseCloudUri, pathsEqual, resolveHomePath, toSelectionKey } from '../lib/paths';
import type { ConnectedAccount } from '../lib/types';
import { useCloudStore } from '../stores/cloudStore';
import { useProjectStore } from '../stores/projectStore';
import './files.css';

export interface Column {
  path: string;
  entries: BrowserItem[];
  selectedFolderPath?: string;
}

export type FolderState = 'none' | 'partial' | 'full' | 'loading';

const stripSlash = (text: string) => text.replace(/\/+$/, '');

// The supported cloud files among a column's rows.
const supportedCloudPaths = (entries: readonly BrowserItem[]) =>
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

const LOOK: Record<FolderState, SelectionLook> = { none: 'deselected', partial: 'partial', full: 'selected', loading: 'loading' };
const FOLDER_WORDS: Record<FolderState, string> = {
  none: 'not selected',
  partial: 'partially selected',
  full: 'selected',
  loading: 'loading selection',
};

// --- selecting a whole local folder, with the large-folder question ---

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

// --- the browser ---

export interface ColumnBrowserProps {
  rootPath: string;
  showHidden?: boolean;
  homeDir?: string | null;
  source: 'local' | 'drive';
  cloudRefreshEpoch?: number;
}

function findAccount(accounts: readonly ConnectedAccount[], uri: string): ConnectedAccount | undefined {
  const ref = parseCloudUri(uri);
  return ref ? accounts.find((a) => a.provider === ref.provider && a.account_id === ref.accountId) : undefined;
}

export function ColumnBrowser({ rootPath, showHidden = false, homeDir, source, cloudRefreshEpoch = 0 }: ColumnBrowserProps) {
  const accounts = useCloudStore((s) => s.connectedAccounts);
  const selectedPaths = useProjectStore((s) => s.selectedPaths);
  const selectedSet = useProjectStore((s) => s.selectedPathsSet);
  const excludedPaths = useProjectStore((s) => s.excludedPaths);
  const [columns, setColumns] = useState<Column[] | null>(null);
  const [loadingPath, setLoadingPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [tickKey, setTickKey] = useState<string | null>(null);
  const [subtreeFiles, setSubtreeFiles] = useState<Map<string, string[]>>(() => new Map());
  const [knownBeneath, setKnownBeneath] = useState<Map<string, Set<string>>>(() => new Map());
  const [openNote, setOpenNote] = useState<string | null>(null);
  const tickRunning = useRef(false);
  const columnsRef = useRef<Column[] | null>(null);
  columnsRef.current = columns;
  const scroller = useRef<HTMLDivElement>(null);
  const { selectAllInDirectoryWithWarn, largeFolderModal } = useSelectAllInDirectoryWithWarn();

  const addKnown = useCallback((folder: string, uris: Iterable<string>) => {
    const list = [...uris];
    if (list.length === 0) return;
    setKnownBeneath((old) => {
      const key = stripSlash(folder);
      const set = new Set(old.get(key) ?? []);
      const before = set.size;
      for (const u of list) set.add(u);
      if (set.size === before) return old;
      const next = new Map(old);
      next.set(key, set);
      return next;
    });
  }, []);

  const loadFolder = useCallback(
    async (path: string): Promise<BrowserItem[]> => {
      setError(null);
      try {
        let entries: BrowserItem[];
        if (source === 'drive' || isCloudUri(path)) {
          const ref = parseCloudUri(path);
          if (!ref) throw new Error('Invalid cloud folder path');
          const account = findAccount(accounts, path);
          if (!account) {
            throw new Error(
              `Cloud folder could not be loaded: no connected ${ref.provider} account matches this location. Reconnect the account and try again.`,
            );
          }
          const toItems = (page: CloudPage) =>
            page.files.map((f) => cloudBrowserItem(f, account.provider, account.account_id));
          const key = cloudListingKey(account.provider, account.account_id, ref.folderId);
          const cached = getCachedCloudListing(key);
          if (cached) {
            entries = toItems(cached);
            void listCloudFolderPage(account, ref.folderId).then(
              (fresh) => {
                if (samePage(cached, fresh)) return;
                setCachedCloudListing(key, fresh);
                const items = toItems(fresh);
                setColumns((cols) => cols && cols.map((c) => (c.path === path ? { ...c, entries: items } : c)));
              },
              () => undefined,
            );
          } else {
            setLoadingPath(path);
            const page = await listCloudFolderPage(account, ref.folderId);
            setCachedCloudListing(key, page);
            entries = toItems(page);
          }
        } else {
          setLoadingPath(path);
          entries = (await api.listDirectoryContents(path, showHidden)).map(localBrowserItem);
        }
        addKnown(path, supportedCloudPaths(entries));
        return entries;
      } catch (failure) {
        setError(failureText(failure) || String(failure));
        return [];
      } finally {
        setLoadingPath((p) => (p === path ? null : p));
      }
    },
    [accounts, source, showHidden, addKnown],
  );

  // The root, again whenever its inputs change; an answer for older inputs is dropped.
  useEffect(() => {
    let live = true;
    setColumns(null);
    void loadFolder(rootPath).then((entries) => {
      if (live) setColumns([{ path: rootPath, entries }]);
    });
    return () => {
      live = false;
    };
  }, [rootPath, cloudRefreshEpoch, loadFolder]);

  const columnCount = columns?.length ?? 0;
  useEffect(() => {
    const el = scroller.current;
    if (el && columnCount > 0) el.scrollTo?.({ left: el.scrollWidth, behavior: 'smooth' });
  }, [columnCount]);

  useEffect(() => {
    if (!openNote) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.('[data-note-owner]')) setOpenNote(null);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [openNote]);

  const openFolder = (index: number, item: BrowserItem) => {
    const cols = columnsRef.current;
    if (!cols) return;
    let cachedEntries: BrowserItem[] = [];
    const ref = item.provider !== 'local' ? parseCloudUri(item.path) : null;
    if (ref) {
      const cached = getCachedCloudListing(cloudListingKey(ref.provider, ref.accountId, ref.folderId));
      if (cached) cachedEntries = cached.files.map((f) => cloudBrowserItem(f, ref.provider, ref.accountId));
    }
    const kept = cols.slice(0, index + 1).map((c, i) => (i === index ? { ...c, selectedFolderPath: item.path } : c));
    setColumns([...kept, { path: item.path, entries: cachedEntries }]);
    void loadFolder(item.path).then((entries) => {
      setColumns((now) => {
        if (!now || now.length === 0 || now[now.length - 1].path !== item.path) return now;
        return [...now.slice(0, -1), { ...now[now.length - 1], entries }];
      });
    });
  };

  // Supported cloud files on screen count as lying beneath their column's folder and every
  // column folder to its left.
  const knownWithScreen = useMemo(() => {
    if (!columns) return knownBeneath;
    const merged = new Map(knownBeneath);
    columns.forEach((col, i) => {
      const files = supportedCloudPaths(col.entries);
      if (files.length === 0) return;
      for (let j = 0; j <= i; j++) {
        const key = stripSlash(columns[j].path);
        const set = new Set(merged.get(key) ?? []);
        for (const f of files) set.add(f);
        merged.set(key, set);
      }
    });
    return merged;
  }, [columns, knownBeneath]);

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

  const tickFolder = async (item: BrowserItem) => {
    const store = useProjectStore.getState();
    if (item.provider === 'local') {
      const f = resolveHomePath(item.path, homeDir);
      if (folderState(item) === 'full') {
        const beneathOrSame = (p: string) => pathsEqual(p, f) || isDescendantPath(resolveHomePath(p, homeDir), f);
        await store.setSelectedPaths(store.selectedPaths.filter((p) => !beneathOrSame(p)), {
          excluded_paths: store.excludedPaths.filter((p) => !beneathOrSame(p)),
        });
      } else {
        await selectAllInDirectoryWithWarn(item.path, !showHidden);
      }
      return;
    }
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

  const renderRow = (item: BrowserItem, index: number, col: Column): ReactNode => {
    if (item.isFolder) {
      const state = folderState(item);
      const open = col.selectedFolderPath === item.path;
      return (
        <div
          key={item.path}
          className={'vl-browser-row' + (open ? ' vl-browser-row-open' : '')}
          role="button"
          tabIndex={0}
          aria-label={`${item.name}, folder`}
          onClick={() => openFolder(index, item)}
          onKeyDown={activateOnKeys(() => openFolder(index, item))}
        >
          <SelectionControl look={LOOK[state]} label={`${item.name}, ${FOLDER_WORDS[state]}`} onToggle={() => void tickFolder(item)} />
          <RowIcon name="folder" variant="purple" />
          <span className="vl-browser-name">{item.name}</span>
        </div>
      );
    }
    if (!item.isSupported) {
      const toggleNote = () => setOpenNote((n) => (n === item.path ? null : item.path));
      return (
        <div
          key={item.path}
          className={'vl-browser-row vl-browser-row-unsupported' + (openNote === item.path ? ' vl-browser-row-noted' : '')}
          role="button"
          tabIndex={0}
          aria-label={`${item.name}, unsupported file type`}
          data-note-owner=""
          onClick={toggleNote}
          onKeyDown={activateOnKeys(toggleNote)}
        >
          <SelectionControl look="unsupported" label={`${item.name}, unsupported`} title={UNSUPPORTED_FILE_TEXT} />
          <RowIcon name="document" variant="gray-1" />
          <span className="vl-browser-name">{item.name}</span>
          {openNote === item.path && (
            <span className="vl-browser-note" role="note">
              {UNSUPPORTED_FILE_TEXT}
            </span>
          )}
        </div>
      );
    }
    return (
      <FileRow key={item.path} name={item.name} selected={selectedSet.has(toSelectionKey(item.path))} onToggle={() => tickFile(item)} />
    );
  };

  const placeholders = (
    <div className="vl-browser-placeholders" aria-hidden="true">
      {Array.from({ length: 8 }, (_, i) => (
        <div key={i} className="vl-browser-row">
          <Skeleton className="vl-skeleton-bar" />
        </div>
      ))}
    </div>
  );

  return (
    <div className="vl-column-browser">
      {error && (
        <div className="vl-browser-error" role="alert">
          <strong>Files could not be loaded</strong>
          <span>{error}</span>
        </div>
      )}
      <div className="vl-columns" ref={scroller}>
        {columns === null ? (
          <div className="vl-column">{placeholders}</div>
        ) : (
          columns.map((col, i) => (
            <div key={`${i}:${col.path}`} className="vl-column" data-column={i} data-path={col.path}>
              {col.entries.length === 0 ? (
                loadingPath === col.path ? (
                  placeholders
                ) : (
                  <p className="vl-muted vl-column-empty">No items</p>
                )
              ) : (
                col.entries.map((item) => renderRow(item, i, col))
              )}
            </div>
          ))
        )}
      </div>
      {largeFolderModal}
    </div>
  );
}

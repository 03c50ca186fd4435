// The browser's columns: the root and each opened folder, listed locally one level at a time or
// from the cloud listing cache at once and refreshed behind the view.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as api from '../../lib/api';
import {
  cloudListingKey,
  getCachedCloudListing,
  listCloudFolderPage,
  samePage,
  setCachedCloudListing,
  type CloudPage,
} from '../../lib/cloudListing';
import { cloudBrowserItem, localBrowserItem, type BrowserItem } from '../../lib/fileSupport';
import { failureText } from '../../lib/invoke';
import { isCloudUri, parseCloudUri } from '../../lib/paths';
import type { ConnectedAccount } from '../../lib/types';
import { useUiStore } from '../../stores/uiStore';
import { findAccount, stripSlash, supportedCloudPaths, type Column } from './folderState';

interface ColumnsInput {
  rootPath: string;
  source: 'local' | 'drive';
  showHidden: boolean;
  cloudRefreshEpoch: number;
  accounts: ConnectedAccount[];
}

export function useColumns({ rootPath, source, showHidden, cloudRefreshEpoch, accounts }: ColumnsInput) {
  const [columns, setColumns] = useState<Column[] | null>(null);
  const [loadingPath, setLoadingPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [knownBeneath, setKnownBeneath] = useState<Map<string, Set<string>>>(() => new Map());
  const columnsRef = useRef<Column[] | null>(null);
  columnsRef.current = columns;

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
          // What the user sees listed is what the summary should count.
          useUiStore.getState().requestSummaryRecheck();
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

  // Back in the window, every open local column is listed again: a folder deleted or a file added
  // meanwhile shows without a reload. Cloud columns refresh behind the view already.
  useEffect(() => {
    const onFocus = () => {
      for (const col of columnsRef.current ?? []) {
        if (isCloudUri(col.path) || source === 'drive') continue;
        void api.listDirectoryContents(col.path, showHidden).then(
          (listed) => {
            useUiStore.getState().requestSummaryRecheck();
            const entries = listed.map(localBrowserItem);
            setColumns((cols) => {
              if (!cols) return cols;
              const at = cols.findIndex((c) => c.path === col.path);
              if (at < 0) return cols;
              const next = cols.slice(0, at + 1).map((c, i) => (i === at ? { ...c, entries } : c));
              // Columns to the right of a folder that is gone are closed with it.
              const open = next[at].selectedFolderPath;
              if (open && !entries.some((e) => e.path === open)) {
                next[at] = { ...next[at], selectedFolderPath: undefined };
                return next;
              }
              return [...next, ...cols.slice(at + 1)];
            });
          },
          () => undefined,
        );
      }
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [source, showHidden]);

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

  return { columns, loadingPath, error, openFolder, addKnown, knownWithScreen };
}

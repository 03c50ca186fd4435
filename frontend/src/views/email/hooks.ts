// The Email tab's state, grouped by what it follows: the accounts' loading, the active account's
// mailboxes and where the browser stands in them, the ticks and the selected-only threads.
import { useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { groupThreadIdsByAccount, parseEmailThreadUri, threadKey, toSelectionKey } from '../../lib/paths';
import type { ConnectedAccount, MessageSummary } from '../../lib/types';
import { loadMailAccounts } from '../../stores/mailAccounts';
import {
  buildNavigationRows,
  classifyMailboxes,
  defaultMailboxId,
  inboxOfGroups,
  labelParts,
  lastMailboxFor,
  mailboxPathExists,
  threadIdOf,
  type MailboxItem,
} from '../../stores/mailModel';
import { useEmailStore } from '../../stores/mailStore';
import { useThreadHydration } from '../emailViewState';
import type { BrowserKind } from './parts';

// True once the first look at the stored accounts has finished, found or not.
export function useAccountsResolved() {
  const [resolved, setResolved] = useState(false);
  useEffect(() => {
    let live = true;
    loadMailAccounts()
      .catch(() => undefined)
      .finally(() => live && setResolved(true));
    return () => {
      live = false;
    };
  }, []);
  return resolved;
}

// Opens a mailbox and loads its threads.
export const openMailbox = (id: string) => {
  useEmailStore.getState().selectLabel(id);
  void useEmailStore.getState().loadMessages(id);
};

// The active account's mailboxes, grouped, with the remembered (or inbox) mailbox opened once
// they are there.
export function useAccountMailboxes(active: ConnectedAccount | null) {
  const labels = useEmailStore((s) => s.labels);
  const selectedLabel = useEmailStore((s) => s.selectedLabel);
  const labelsLoadInFlight = useEmailStore((s) => s.labelsLoadInFlight);
  const accountId = active?.account_id ?? null;

  // A new active account starts without the old one's mailboxes.
  const previousAccount = useRef<string | null>(accountId);
  useEffect(() => {
    if (!accountId) return;
    if (previousAccount.current !== null && previousAccount.current !== accountId) {
      useEmailStore.setState({ labels: [], messages: [], selectedLabel: null, messageListMeta: null });
    }
    previousAccount.current = accountId;
    void useEmailStore.getState().loadLabels();
  }, [accountId]);

  const groups = useMemo(
    () => (active ? classifyMailboxes(active.provider, labels, active.account_id) : []),
    [active, labels],
  );
  const systemItems = groups.find((g) => g.id === 'system')?.items ?? [];
  const folderItems = groups.find((g) => g.id === 'folders')?.items ?? [];
  const labelItems = groups.find((g) => g.id === 'labels')?.items ?? [];
  const navRows = useMemo(() => buildNavigationRows(systemItems, active?.provider), [systemItems, active?.provider]);

  // Opens the remembered mailbox, else the inbox, once the mailboxes are there. The store is read
  // afresh: an account switch has emptied the mailboxes by the time this runs.
  useEffect(() => {
    const s = useEmailStore.getState();
    if (!active || !s.labels.length || s.selectedLabel || s.labelsLoadInFlight) return;
    let live = true;
    const ids = new Set(s.labels.map((l) => l.id));
    const remembered = lastMailboxFor(active.account_id);
    const inbox = inboxOfGroups(classifyMailboxes(active.provider, s.labels, active.account_id));
    void (async () => {
      const target = (remembered && ids.has(remembered) ? remembered : null) ?? inbox ?? (await defaultMailboxId(active));
      if (!live || !target || useEmailStore.getState().selectedLabel) return;
      openMailbox(target);
    })();
    return () => {
      live = false;
    };
  }, [active, labels, selectedLabel, labelsLoadInFlight]);

  return { groups, folderItems, labelItems, navRows };
}

// Which browser (folders or labels) is open and where each stands; both paths follow the account
// and its mailboxes.
export function useMailboxBrowser(accountId: string | null, folderItems: MailboxItem[], labelItems: MailboxItem[]) {
  const [browser, setBrowser] = useState<BrowserKind | null>(null);
  const [folderPath, setFolderPath] = useState<string[]>([]);
  const [labelPath, setLabelPath] = useState<string[]>([]);

  const folderIds = folderItems.map((i) => i.id).join('\n');
  const labelIds = labelItems.map((i) => i.id).join('\n');
  useEffect(() => setFolderPath([]), [accountId, folderIds]);
  useEffect(() => setLabelPath([]), [accountId, labelIds]);

  const setPathOf = (kind: BrowserKind, p: string[]) => (kind === 'labels' ? setLabelPath(p) : setFolderPath(p));
  const pathOf = (kind: BrowserKind) => (kind === 'labels' ? labelPath : folderPath);
  const poolOf = (kind: BrowserKind) => (kind === 'labels' ? labelItems : folderItems);
  const resetPaths = () => {
    setFolderPath([]);
    setLabelPath([]);
  };
  const pickMailbox = (item: MailboxItem) => {
    const kind: BrowserKind = item.type === 'label' ? 'labels' : 'folders';
    const parts = labelParts(item.label).slice(0, -1);
    setPathOf(kind, mailboxPathExists(poolOf(kind), parts) ? parts : []);
    openMailbox(item.id);
    setBrowser(null);
  };
  return { browser, setBrowser, pathOf, poolOf, setPathOf, resetPaths, pickMailbox };
}

export type MailboxBrowserState = ReturnType<typeof useMailboxBrowser>;

// Ctrl+F or Cmd+F outside a field goes to the search bar.
export function useFindShortcut(enabled: boolean, searchField: RefObject<HTMLInputElement | null>) {
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'f') return;
      const t = e.target as HTMLElement | null;
      if (t && (t.closest('input, textarea, select') || t.isContentEditable)) return;
      e.preventDefault();
      searchField.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled, searchField]);
}

// The threads ticked for context, as account-and-thread keys.
export function useTickedThreads(selectedPaths: Iterable<string>) {
  const tickedKeys = useMemo(() => {
    const out = new Set<string>();
    for (const p of selectedPaths) {
      const t = parseEmailThreadUri(toSelectionKey(p));
      if (t) out.add(threadKey(t.accountId, t.threadId));
    }
    return out;
  }, [selectedPaths]);
  const isTicked = (acc: string, thread: string) => tickedKeys.has(threadKey(acc, thread));
  return { tickedCount: tickedKeys.size, isTicked };
}

// Selected-only mode: the ticked threads per account, those no bucket holds fetched on their own.
export function useSelectedThreads(
  selectedOnly: boolean,
  accounts: ConnectedAccount[],
  selectedPaths: string[],
  accountMessages: (accountId: string) => MessageSummary[],
) {
  const byAccount = useMemo(() => groupThreadIdsByAccount(selectedPaths), [selectedPaths]);
  const sections = useMemo(() => {
    if (!selectedOnly) return [];
    return accounts
      .filter((a) => byAccount.get(a.account_id)?.size)
      .map((a) => {
        const mine = accountMessages(a.account_id);
        const threads = [...byAccount.get(a.account_id)!].map((id) => ({
          threadId: id,
          known: mine.filter((m) => threadIdOf(m) === id),
        }));
        return { account: a, threads };
      });
  }, [selectedOnly, accounts, byAccount, accountMessages]);
  const missing = useMemo(
    () => sections.flatMap((s) => s.threads.filter((t) => !t.known.length).map((t) => ({ account: s.account, threadId: t.threadId }))),
    [sections],
  );
  const hydration = useThreadHydration(missing, selectedOnly);
  const errors = [...hydration.results.values()].flatMap((r) => ('error' in r ? [r.error] : []));
  return { sections, missing, hydration, errors };
}

export type SelectedThreadsState = ReturnType<typeof useSelectedThreads>;

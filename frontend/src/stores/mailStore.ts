// The mail store: the active account's mailboxes, the open mailbox's first page, the message in
// the preview, and the threads ticked into the project's selection.
import { create } from 'zustand';
import { failureText } from '../lib/invoke';
import { buildEmailThreadUri, parseEmailThreadUri, toSelectionKey } from '../lib/paths';
import type { ConnectedAccount, MailFolderInfo, MessageSummary } from '../lib/types';
import { activeMailAccount, connectedMailAccounts } from './mailAccounts';
import {
  listMailboxes,
  listMailboxPage,
  openMailMessage,
  rememberLastMailbox,
  type MailMessageDetail,
} from './mailModel';
import { useProjectStore } from './projectStore';

const accountById = (accountId?: string | null) =>
  (accountId ? connectedMailAccounts().find((a) => a.account_id === accountId) : undefined) ?? activeMailAccount();

export type EmailViewMode = 'all' | 'selected';

export interface MessageListMeta {
  labelId: string;
  query: string | null;
  nextPageToken: string | null;
  // The page left out messages that could not be loaded.
  incomplete?: boolean;
}

interface EmailState {
  labels: MailFolderInfo[];
  messages: MessageSummary[];
  selectedLabel: string | null;
  selectedMessage: MailMessageDetail | null;
  isLoading: boolean;
  labelsLoadInFlight: boolean;
  messageOpenInFlight: boolean;
  error: string | null;
  searchQuery: string | null;
  messageListMeta: MessageListMeta | null;
  emailViewMode: EmailViewMode;
  selectedThreadIds: Set<string>;
  expandedThreads: Set<string>;

  setEmailViewMode(mode: EmailViewMode): void;
  loadLabels(): Promise<void>;
  loadMessages(mailboxId: string, query?: string | null): Promise<void>;
  setSearchQuery(q: string | null): void;
  openMessage(messageId: string, accountId?: string): Promise<void>;
  selectLabel(mailboxId: string | null): void;
  toggleThread(threadId: string, accountId?: string): Promise<void>;
  selectThread(threadId: string): Promise<void>;
  deselectThread(threadId: string): Promise<void>;
  clearThreadSelections(): Promise<void>;
  toggleThreadExpanded(threadId: string): void;
}

// The message of an error object, else the action's own text.
const failedAs = (failure: unknown, fallback: string) =>
  failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string'
    ? failureText(failure)
    : fallback;

export const threadUriFor = (account: ConnectedAccount, threadId: string) =>
  buildEmailThreadUri(account.provider === 'microsoft' ? 'microsoft' : 'google', account.account_id, threadId);

// The thread ids of every selected path that is a thread URI.
export function threadIdsOfSelection(paths: readonly string[]): Set<string> {
  const out = new Set<string>();
  for (const p of paths) {
    const parsed = parseEmailThreadUri(toSelectionKey(p));
    if (parsed) out.add(parsed.threadId);
  }
  return out;
}

const sameSet = (a: Set<string>, b: Set<string>) => a.size === b.size && [...a].every((v) => b.has(v));

export const useEmailStore = create<EmailState>()((set, get) => {
  // The message opened last; the answer of an earlier opening, or of one a mailbox change gave up,
  // is dropped.
  let openRun = 0;
  const tick = async (account: ConnectedAccount, threadId: string, on: boolean) => {
    const uri = threadUriFor(account, threadId);
    const ids = new Set(get().selectedThreadIds);
    if (on) ids.add(threadId);
    else ids.delete(threadId);
    set({ selectedThreadIds: ids });
    const project = useProjectStore.getState();
    await (on ? project.addPath(uri) : project.removePath(uri));
  };
  return {
    labels: [],
    messages: [],
    selectedLabel: null,
    selectedMessage: null,
    isLoading: false,
    labelsLoadInFlight: false,
    messageOpenInFlight: false,
    error: null,
    searchQuery: null,
    messageListMeta: null,
    emailViewMode: 'all',
    selectedThreadIds: new Set(),
    expandedThreads: new Set(),

    setEmailViewMode: (mode) => set({ emailViewMode: mode }),

    loadLabels: async () => {
      const account = activeMailAccount();
      if (!account) {
        set({
          labels: [],
          messages: [],
          selectedLabel: null,
          selectedMessage: null,
          messageListMeta: null,
          labelsLoadInFlight: false,
          messageOpenInFlight: false,
          error: 'No active account',
        });
        return;
      }
      set({ isLoading: true, labelsLoadInFlight: true, error: null, messageOpenInFlight: false });
      // An answer for an account that is no longer the active one is dropped.
      const stale = () => activeMailAccount()?.account_id !== account.account_id;
      try {
        const labels = await listMailboxes(account);
        if (stale()) return;
        set({ labels: labels ?? [], isLoading: false, labelsLoadInFlight: false });
      } catch (failure) {
        if (stale()) return;
        set({ isLoading: false, labelsLoadInFlight: false, error: failedAs(failure, 'Failed to load labels') });
      }
    },

    loadMessages: async (mailboxId, query) => {
      const account = activeMailAccount();
      if (!account) {
        set({ messages: [], selectedMessage: null, messageListMeta: null, error: 'No active account' });
        return;
      }
      ++openRun;
      set({
        isLoading: true,
        error: null,
        messageOpenInFlight: false,
        selectedMessage: null,
        messages: [],
        messageListMeta: null,
        expandedThreads: new Set(),
        selectedLabel: mailboxId,
        searchQuery: query ?? null,
      });
      // A page for another account or mailbox than the one now open is dropped.
      const stale = () => activeMailAccount()?.account_id !== account.account_id || get().selectedLabel !== mailboxId;
      try {
        const page = await listMailboxPage(account, mailboxId, query ?? null, null);
        rememberLastMailbox(account.account_id, mailboxId);
        if (stale()) return;
        set({
          messages: page?.messages ?? [],
          messageListMeta: {
            labelId: mailboxId,
            query: query ?? null,
            nextPageToken: page?.next_page_token ?? null,
            ...(page?.incomplete === true ? { incomplete: true } : {}),
          },
          isLoading: false,
        });
      } catch (failure) {
        if (stale()) return;
        set({ isLoading: false, messageListMeta: null, error: failedAs(failure, 'Failed to load messages') });
      }
    },

    setSearchQuery: (q) => set({ searchQuery: q }),

    openMessage: async (messageId, accountId) => {
      const account = accountById(accountId);
      if (!account) {
        set({ selectedMessage: null, error: 'No active account' });
        return;
      }
      const run = ++openRun;
      set({ isLoading: true, messageOpenInFlight: true });
      try {
        const message = await openMailMessage(account, messageId);
        if (run !== openRun) return;
        set({ selectedMessage: message, isLoading: false, messageOpenInFlight: false });
      } catch (failure) {
        if (run !== openRun) return;
        set({ isLoading: false, messageOpenInFlight: false, error: failedAs(failure, 'Failed to open message') });
      }
    },

    selectLabel: (mailboxId) => {
      set({ selectedLabel: mailboxId });
      const account = activeMailAccount();
      if (account && mailboxId) rememberLastMailbox(account.account_id, mailboxId);
    },

    toggleThread: async (threadId, accountId) => {
      const account = accountById(accountId);
      if (!account) return;
      await tick(account, threadId, !get().selectedThreadIds.has(threadId));
    },
    selectThread: async (threadId) => {
      const account = activeMailAccount();
      if (account && !get().selectedThreadIds.has(threadId)) await tick(account, threadId, true);
    },
    deselectThread: async (threadId) => {
      const account = activeMailAccount();
      if (account && get().selectedThreadIds.has(threadId)) await tick(account, threadId, false);
    },
    clearThreadSelections: async () => {
      const account = activeMailAccount();
      const ids = [...get().selectedThreadIds];
      set({ selectedThreadIds: new Set() });
      if (!account) return;
      for (const id of ids) await useProjectStore.getState().removePath(threadUriFor(account, id));
    },

    toggleThreadExpanded: (threadId) => {
      const next = new Set(get().expandedThreads);
      if (next.has(threadId)) next.delete(threadId);
      else next.add(threadId);
      set({ expandedThreads: next });
    },
  };
});

// The ticks follow the project's selection, whoever changed it.
useProjectStore.subscribe((state, previous) => {
  if (state.selectedPaths === previous.selectedPaths) return;
  const ids = threadIdsOfSelection(state.selectedPaths);
  if (!sameSet(ids, useEmailStore.getState().selectedThreadIds)) useEmailStore.setState({ selectedThreadIds: ids });
});

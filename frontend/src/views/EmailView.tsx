// The Email tab: accounts, mailboxes, the thread list with its search and the message preview.
// Everything that comes from a mailbox (senders, subjects, snippets) is shown as text.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Icon } from '../components/Icon';
import type { IconName } from '../components/icons';
import { Skeleton } from '../components/surfaces';
import { groupThreadIdsByAccount, parseEmailThreadUri, threadKey, toSelectionKey } from '../lib/paths';
import type { ConnectedAccount } from '../lib/types';
import {
  connectMailProvider,
  loadMailAccounts,
  openConnectAccountDialog,
  setActiveMailAccount,
  useActiveMailAccount,
  useConnectedMailAccounts,
} from '../stores/mailAccounts';
import {
  buildMailboxTree,
  buildNavigationRows,
  classifyMailboxes,
  defaultMailboxId,
  formatMessageDate,
  groupMessagesIntoThreads,
  groupSearchResultsIntoThreads,
  inboxOfGroups,
  labelParts,
  lastMailboxFor,
  mailboxPathExists,
  mailboxTreeLevel,
  mailboxTreeNodeAt,
  senderAddress,
  senderName,
  threadIdOf,
  type MailboxItem,
  type MailMessageDetail,
  type MailThread,
} from '../stores/mailModel';
import { useEmailStore } from '../stores/mailStore';
import { useCloudStore } from '../stores/cloudStore';
import { useProjectStore } from '../stores/projectStore';
import { useInfiniteScroll, useMailboxBuckets, useMailSearch, useThreadHydration } from './emailViewState';
import './EmailView.css';

const PLACEHOLDER_ROWS = 8;

const MAILBOX_ICONS: Record<string, IconName> = {
  inbox: 'email',
  sent: 'sent',
  drafts: 'drafts',
  important: 'star',
  archive: 'archive',
  trash: 'trash',
  spam: 'spam',
  folder: 'folder',
  label: 'label',
};
const mailboxIcon = (icon: string): IconName => MAILBOX_ICONS[icon] ?? 'folder';

type BrowserKind = 'folders' | 'labels';
const BROWSER_ROWS: { kind: BrowserKind; label: string; icon: IconName }[] = [
  { kind: 'folders', label: 'Folders', icon: 'folder' },
  { kind: 'labels', label: 'Labels', icon: 'label' },
];

// The paper-clip mark of a message with attachments.
function PaperClip() {
  return (
    <svg className="vl-mail-clip" viewBox="0 0 24 24" width="11" height="11" role="img" aria-label="Has attachments">
      <path
        d="M20 11.5l-8.1 8.1a5 5 0 0 1-7.1-7.1l8.5-8.5a3.3 3.3 0 0 1 4.7 4.7l-8.5 8.5a1.7 1.7 0 0 1-2.4-2.4l7.8-7.8"
        fill="none"
        stroke="currentColor"
        strokeWidth="2"
        strokeLinecap="round"
      />
    </svg>
  );
}

function SectionLabel({ children }: { children: ReactNode }) {
  return <div className="vl-mail-section-label">{children}</div>;
}

function PlaceholderRows() {
  return (
    <div className="vl-mail-placeholders" aria-label="Loading threads">
      {Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => (
        <div key={i} className="vl-mail-placeholder-row">
          <Skeleton className="vl-mail-skel-line vl-mail-skel-short" />
          <Skeleton className="vl-mail-skel-line" />
        </div>
      ))}
    </div>
  );
}

// --- the search bar ---

export interface EmailSearchBarProps {
  value: string;
  onChange(value: string): void;
  hasQuery?: boolean;
  onClear?(): void;
  onKeyDown?(e: KeyboardEvent<HTMLInputElement>): void;
  inputRef?: React.Ref<HTMLInputElement>;
}

const EDITING_KEYS = new Set(['a', 'c', 'v', 'x', 'z']);

export function EmailSearchBar({ value, onChange, hasQuery, onClear, onKeyDown, inputRef }: EmailSearchBarProps) {
  const field = useRef<HTMLInputElement | null>(null);
  const clearable = !!hasQuery && !!onClear;
  return (
    <div className="vl-input-frame vl-input-pill vl-mail-search">
      <input
        ref={(el) => {
          field.current = el;
          if (typeof inputRef === 'function') inputRef(el);
          else if (inputRef) (inputRef as React.MutableRefObject<HTMLInputElement | null>).current = el;
        }}
        className="vl-input"
        type="text"
        placeholder="Search"
        aria-label="Search"
        autoComplete="off"
        autoCorrect="off"
        spellCheck={false}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          // The field's own editing keys never reach the page's shortcuts.
          if ((e.ctrlKey || e.metaKey) && EDITING_KEYS.has(e.key.toLowerCase())) e.stopPropagation();
          onKeyDown?.(e);
        }}
      />
      {clearable ? (
        <button
          type="button"
          className="vl-mail-search-clear"
          aria-label="Clear search"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            onClear?.();
            field.current?.focus();
          }}
        >
          <Icon name="close" size={14} />
        </button>
      ) : (
        <span className="vl-input-icon" aria-hidden="true">
          <Icon name="search" size={14} />
        </span>
      )}
    </div>
  );
}

// --- the message preview ---

function longDate(m: Pick<MailMessageDetail, 'internal_date' | 'date'>): string {
  const t = typeof m.internal_date === 'number' ? m.internal_date : m.date ? Date.parse(m.date) : NaN;
  if (!Number.isFinite(t)) return '';
  return new Date(t).toLocaleString(undefined, {
    weekday: 'long',
    year: 'numeric',
    month: 'long',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export function MessagePreview({ message, mode }: { message: MailMessageDetail; mode?: 'inline' }) {
  const attachments = message.attachments ?? [];
  return (
    <article className="vl-mail-preview" aria-label="Message preview">
      {mode === 'inline' && <div className="vl-mail-preview-pulse" aria-hidden="true" />}
      <header className="vl-mail-preview-header">
        <h2 className="vl-mail-preview-subject">{message.subject || '(No subject)'}</h2>
        <div className="vl-mail-preview-line">
          <span className="vl-mail-preview-key">From:</span>
          <span>
            <span className="vl-mail-preview-name">{senderName(message.from)}</span>
            <span className="vl-mail-preview-address">{senderAddress(message.from)}</span>
          </span>
        </div>
        {message.to && (
          <div className="vl-mail-preview-line">
            <span className="vl-mail-preview-key">To:</span>
            <span>{message.to}</span>
          </div>
        )}
        <div className="vl-mail-preview-line">
          <span className="vl-mail-preview-key">Date:</span>
          <span>{longDate(message)}</span>
        </div>
      </header>
      {attachments.length > 0 && (
        <section className="vl-mail-attachments">
          <div className="vl-mail-preview-key">Attachments ({attachments.length})</div>
          {attachments.map((a, i) => (
            <div key={a.id ?? i} className="vl-mail-attachment">
              <span>{a.filename}</span>
              {typeof a.size === 'number' && <span className="vl-muted">{(a.size / 1024).toFixed(1)} KB</span>}
            </div>
          ))}
        </section>
      )}
      <div className="vl-mail-preview-body vl-prewrap">{message.snippet || '(No content available)'}</div>
    </article>
  );
}

// --- thread rows ---

interface ThreadRowProps {
  thread: MailThread;
  accountId: string;
  ticked: boolean;
  expanded: boolean;
  previewId: string | null;
  onOpen(messageId: string, accountId: string): void;
}

function ThreadRow({ thread, accountId, ticked, expanded, previewId, onOpen }: ThreadRowProps) {
  const latest = thread.latestMessage;
  const many = thread.messages.length > 1;
  const hasAttachments = thread.messages.some((m) => (m.attachments ?? []).length > 0);
  const inPreview = previewId === latest.id;
  return (
    <li
      className={'vl-mail-thread' + (ticked ? ' vl-mail-ticked' : '') + (inPreview && !expanded ? ' vl-mail-in-preview' : '')}
      data-thread-id={thread.threadId}
    >
      <div className="vl-mail-row" onClick={() => onOpen(latest.id, accountId)}>
        <input
          type="checkbox"
          className="vl-check vl-mail-tick"
          checked={ticked}
          aria-label={ticked ? 'Deselect thread for context' : 'Select thread for context'}
          onClick={(e) => e.stopPropagation()}
          onChange={() => void useEmailStore.getState().toggleThread(thread.threadId, accountId)}
        />
        <div className="vl-mail-row-main">
          <div className="vl-mail-row-top">
            <span className="vl-mail-sender">{senderName(latest.from)}</span>
            {hasAttachments && <PaperClip />}
            {many && <span className="vl-count-badge vl-mail-count">{thread.messages.length}</span>}
            <span className="vl-mail-date">{formatMessageDate(latest)}</span>
          </div>
          <div className="vl-mail-subject">{latest.subject || '(No subject)'}</div>
          <div className="vl-mail-snippet">{latest.snippet ?? ''}</div>
        </div>
        {many && (
          <button
            type="button"
            className="vl-mail-expand"
            aria-label={expanded ? 'Collapse thread' : 'Expand thread'}
            aria-expanded={expanded}
            onClick={(e) => {
              e.stopPropagation();
              useEmailStore.getState().toggleThreadExpanded(thread.threadId);
            }}
          >
            <Icon name="dropdown" size={12} className={expanded ? 'vl-turned' : undefined} />
          </button>
        )}
      </div>
      {expanded && (
        <ul className="vl-mail-thread-messages">
          {thread.messages.map((m) => (
            <li key={m.id}>
              <button
                type="button"
                className={'vl-mail-thread-message' + (previewId === m.id ? ' vl-mail-in-preview-tint' : '')}
                onClick={() => onOpen(m.id, accountId)}
              >
                <span className="vl-mail-sender">{senderName(m.from)}</span>
                {(m.attachments ?? []).length > 0 && <PaperClip />}
                <span className="vl-mail-snippet vl-mail-snippet-one">{m.snippet ?? ''}</span>
                <span className="vl-mail-date">{formatMessageDate(m)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

// --- the view ---

const accountHeading = (a: ConnectedAccount) => {
  const local = a.email.split('@')[0];
  return `${a.provider === 'microsoft' ? 'Outlook' : 'Gmail'} – ${local || a.email}`;
};

export function EmailView() {
  const accounts = useConnectedMailAccounts();
  const active = useActiveMailAccount();
  const connectionState = useCloudStore((s) => s.connectionState);
  const cloudError = useCloudStore((s) => s.error);
  const [accountsResolved, setAccountsResolved] = useState(false);
  const [busyProvider, setBusyProvider] = useState<'google' | 'microsoft' | null>(null);

  const labels = useEmailStore((s) => s.labels);
  const selectedLabel = useEmailStore((s) => s.selectedLabel);
  const selectedMessage = useEmailStore((s) => s.selectedMessage);
  const isLoading = useEmailStore((s) => s.isLoading);
  const labelsLoadInFlight = useEmailStore((s) => s.labelsLoadInFlight);
  const messageOpenInFlight = useEmailStore((s) => s.messageOpenInFlight);
  const storeError = useEmailStore((s) => s.error);
  const mode = useEmailStore((s) => s.emailViewMode);
  const expandedThreads = useEmailStore((s) => s.expandedThreads);
  const selectedPaths = useProjectStore((s) => s.selectedPaths);

  const [accountsOpen, setAccountsOpen] = useState(true);
  const [mailboxesOpen, setMailboxesOpen] = useState(true);
  const [browser, setBrowser] = useState<BrowserKind | null>(null);
  const [folderPath, setFolderPath] = useState<string[]>([]);
  const [labelPath, setLabelPath] = useState<string[]>([]);
  const [boxText, setBoxText] = useState('');
  const searchField = useRef<HTMLInputElement | null>(null);
  const scrollArea = useRef<HTMLDivElement | null>(null);
  const marker = useRef<HTMLDivElement | null>(null);

  const selectedOnly = mode === 'selected';
  const accountId = active?.account_id ?? null;

  useEffect(() => {
    let live = true;
    loadMailAccounts()
      .catch(() => undefined)
      .finally(() => live && setAccountsResolved(true));
    return () => {
      live = false;
    };
  }, []);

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
      useEmailStore.getState().selectLabel(target);
      void useEmailStore.getState().loadMessages(target);
    })();
    return () => {
      live = false;
    };
  }, [active, labels, selectedLabel, labelsLoadInFlight]);

  // The paths follow the account and its mailboxes.
  const folderIds = folderItems.map((i) => i.id).join('\n');
  const labelIds = labelItems.map((i) => i.id).join('\n');
  useEffect(() => setFolderPath([]), [accountId, folderIds]);
  useEffect(() => setLabelPath([]), [accountId, labelIds]);

  const { messagesOf, accountMessages } = useMailboxBuckets(active);
  const search = useMailSearch(active, boxText, selectedOnly);
  const searchShown = search.active && !selectedOnly;
  useInfiniteScroll(searchShown && browser === null, scrollArea, marker, search);

  // Ctrl+F or Cmd+F outside a field goes to the search bar.
  useEffect(() => {
    if (selectedOnly) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'f') return;
      const t = e.target as HTMLElement | null;
      if (t && (t.closest('input, textarea, select') || t.isContentEditable)) return;
      e.preventDefault();
      searchField.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selectedOnly]);

  // --- ticks ---
  const tickedKeys = useMemo(() => {
    const out = new Set<string>();
    for (const p of selectedPaths) {
      const t = parseEmailThreadUri(toSelectionKey(p));
      if (t) out.add(threadKey(t.accountId, t.threadId));
    }
    return out;
  }, [selectedPaths]);
  const tickedCount = tickedKeys.size;
  const isTicked = (acc: string, thread: string) => tickedKeys.has(threadKey(acc, thread));

  // --- selected-only mode ---
  const byAccount = useMemo(() => groupThreadIdsByAccount(selectedPaths), [selectedPaths]);
  const selectedSections = useMemo(() => {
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
    () => selectedSections.flatMap((s) => s.threads.filter((t) => !t.known.length).map((t) => ({ account: s.account, threadId: t.threadId }))),
    [selectedSections],
  );
  const hydration = useThreadHydration(missing, selectedOnly);
  const hydrationErrors = [...hydration.results.values()].flatMap((r) => ('error' in r ? [r.error] : []));

  // --- actions ---
  const openMessage = (messageId: string, acc: string) => {
    setAccountsOpen(false);
    void useEmailStore.getState().openMessage(messageId, acc);
  };
  const openMailbox = (id: string) => {
    useEmailStore.getState().selectLabel(id);
    void useEmailStore.getState().loadMessages(id);
  };
  const pickMailbox = (item: MailboxItem) => {
    const kind: BrowserKind = item.type === 'label' ? 'labels' : 'folders';
    const pool = kind === 'labels' ? labelItems : folderItems;
    const parts = labelParts(item.label).slice(0, -1);
    const path = mailboxPathExists(pool, parts) ? parts : [];
    if (kind === 'labels') setLabelPath(path);
    else setFolderPath(path);
    openMailbox(item.id);
    setBrowser(null);
  };
  const chooseAccount = (a: ConnectedAccount) => {
    useEmailStore.setState({ selectedMessage: null, messageOpenInFlight: false, selectedLabel: null });
    setBrowser(null);
    setFolderPath([]);
    setLabelPath([]);
    setActiveMailAccount(a.account_id);
  };
  const connect = (provider: 'google' | 'microsoft') => {
    useCloudStore.getState().clearError();
    setBusyProvider(provider);
    connectMailProvider(provider)
      .catch(() => undefined)
      .finally(() => setBusyProvider(null));
  };

  // --- without accounts ---
  if (!accounts.length) {
    if (!accountsResolved) {
      return (
        <div className="vl-mail vl-mail-placeholder-layout" aria-busy="true">
          <Skeleton className="vl-mail-skel-col-narrow" />
          <Skeleton className="vl-mail-skel-col" />
          <div className="vl-mail-center">
            <Skeleton className="vl-mail-skel-header" />
            <PlaceholderRows />
          </div>
        </div>
      );
    }
    const connecting = connectionState === 'connecting' ? busyProvider : null;
    return (
      <div className="vl-mail vl-mail-connect">
        <section className="vl-mail-connect-panel" aria-label="Connect an account">
          <h2 className="vl-heading">Connect an account</h2>
          <p className="vl-muted">Add Google or Microsoft to read mail in Varnelith. Your data stays in your accounts.</p>
          {cloudError && (
            <div className="vl-mail-error-box" role="alert">
              <strong>Could not connect</strong>
              <span>{cloudError}</span>
              <button type="button" className="vl-button vl-button-ghost vl-button-sm" onClick={() => useCloudStore.getState().clearError()}>
                Dismiss
              </button>
            </div>
          )}
          <div className="vl-mail-connect-options">
            <button type="button" className="vl-button vl-button-secondary vl-button-md" disabled={!!connecting} onClick={() => connect('google')}>
              {connecting === 'google' ? 'Connecting…' : 'Connect Google'}
            </button>
            <button type="button" className="vl-button vl-button-secondary vl-button-md" disabled={!!connecting} onClick={() => connect('microsoft')}>
              {connecting === 'microsoft' ? 'Connecting…' : 'Connect Microsoft'}
            </button>
          </div>
        </section>
      </div>
    );
  }

  // --- the list's content ---
  const openBucket = active && selectedLabel ? messagesOf(active.account_id, selectedLabel) : [];
  const rows: MailThread[] = searchShown ? groupSearchResultsIntoThreads(search.results) : groupMessagesIntoThreads(openBucket);
  const previewId = selectedMessage?.id ?? null;
  const expanded = (id: string) => expandedThreads.has(id);
  const mailboxLoading = isLoading && !searchShown && !messageOpenInFlight;

  const breadcrumbKind: BrowserKind | null =
    browser ??
    (selectedLabel && folderItems.some((i) => i.id === selectedLabel)
      ? 'folders'
      : selectedLabel && labelItems.some((i) => i.id === selectedLabel)
        ? 'labels'
        : null);
  const breadcrumbPath = breadcrumbKind === 'labels' ? labelPath : folderPath;
  const setPathOf = (kind: BrowserKind, p: string[]) => (kind === 'labels' ? setLabelPath(p) : setFolderPath(p));

  const defaultInbox = inboxOfGroups(groups) ?? (active?.provider === 'google' ? 'INBOX' : null);

  const renderBrowser = () => {
    const kind = browser!;
    const pool = kind === 'labels' ? labelItems : folderItems;
    const path = kind === 'labels' ? labelPath : folderPath;
    const root = buildMailboxTree(pool);
    const node = mailboxTreeNodeAt(root, path) ?? root;
    const level = mailboxTreeLevel(node);
    if (!level.folderSegments.length && !level.emailItems.length) return <div className="vl-empty">No items</div>;
    return (
      <ul className="vl-mail-browser" aria-label={kind === 'labels' ? 'Labels' : 'Folders'}>
        {level.folderSegments.map((name) => (
          <li key={`seg:${name}`}>
            <button type="button" className="vl-mail-browser-item" onClick={() => setPathOf(kind, [...path, name])}>
              <Icon name={kind === 'labels' ? 'label' : 'folder'} size={14} variant="gray" />
              <span>{name}</span>
            </button>
          </li>
        ))}
        {level.folderSegments.length > 0 && level.emailItems.length > 0 && <li className="vl-mail-browser-gap" aria-hidden="true" />}
        {level.emailItems.map((it) => (
          <li key={`box:${it.id}`}>
            <button type="button" className="vl-mail-browser-item" onClick={() => pickMailbox(it)}>
              <Icon name={mailboxIcon(it.icon)} size={14} variant="gray" />
              <span>{labelParts(it.label).slice(-1)[0] ?? it.label}</span>
            </button>
          </li>
        ))}
      </ul>
    );
  };

  const renderRows = () => {
    if (browser) return renderBrowser();
    if (!rows.length) {
      if (mailboxLoading || search.pending || (isLoading && !searchShown)) return <PlaceholderRows />;
      if (searchShown) return <div className="vl-empty">No results found</div>;
      return (
        <div className="vl-empty">
          <div>No threads to show</div>
          <div className="vl-muted">Select a mailbox or adjust search.</div>
        </div>
      );
    }
    return (
      <>
        <ul className={'vl-mail-threads' + (mailboxLoading ? ' vl-mail-shimmer' : '')} aria-label="Threads">
          {rows.map((t) => (
            <ThreadRow
              key={t.threadId}
              thread={t}
              accountId={active!.account_id}
              ticked={isTicked(active!.account_id, t.threadId)}
              expanded={expanded(t.threadId)}
              previewId={previewId}
              onOpen={openMessage}
            />
          ))}
        </ul>
        {searchShown && (
          <>
            <div ref={marker} className="vl-mail-scroll-marker" aria-hidden="true" />
            {search.loadingMore && <div className="vl-muted vl-mail-status">Loading more results...</div>}
            {!search.loadingMore && !search.hasMore && !search.pending && <div className="vl-muted vl-mail-status">No more results</div>}
          </>
        )}
      </>
    );
  };

  const renderSelected = () => {
    if (!tickedCount) return <div className="vl-empty">No selected emails</div>;
    const sections = selectedSections
      .map((s) => {
        const threads = groupMessagesIntoThreads(
          s.threads.flatMap((t) => {
            if (t.known.length) return t.known;
            const r = hydration.results.get(threadKey(s.account.account_id, t.threadId));
            return r && 'messages' in r ? r.messages.map((m) => ({ ...m, thread_id: t.threadId })) : [];
          }),
        );
        return { account: s.account, threads };
      })
      .filter((s) => s.threads.length);
    if (!sections.length) {
      const stillMissing = missing.some((m) => !hydration.results.has(threadKey(m.account.account_id, m.threadId)));
      if (hydration.hydrating || stillMissing) return <PlaceholderRows />;
      return (
        <div className="vl-empty">
          <div>Couldn't load selected threads</div>
          {hydrationErrors[0] && <div className="vl-muted">{hydrationErrors[0]}</div>}
        </div>
      );
    }
    return sections.map((s) => (
      <section key={s.account.account_id} className="vl-mail-selected-section">
        <h3 className="vl-mail-selected-heading">{accountHeading(s.account)}</h3>
        <ul className="vl-mail-threads" aria-label={accountHeading(s.account)}>
          {s.threads.map((t) => (
            <ThreadRow
              key={t.threadId}
              thread={t}
              accountId={s.account.account_id}
              ticked={isTicked(s.account.account_id, t.threadId)}
              expanded={expanded(t.threadId)}
              previewId={previewId}
              onOpen={openMessage}
            />
          ))}
        </ul>
      </section>
    ));
  };

  const previewOpen = !!selectedMessage || messageOpenInFlight;
  const browserLoadingEmpty = labelsLoadInFlight && !labels.length;
  const browserShown: Record<BrowserKind, boolean> = {
    folders: folderItems.length > 0 || labelsLoadInFlight,
    labels: active?.provider === 'google' && (labelItems.length > 0 || labelsLoadInFlight),
  };

  return (
    <div className={'vl-mail' + (selectedOnly ? ' vl-mail-selected-only' : '')}>
      {!selectedOnly && (
        <aside
          className={'vl-mail-side' + (accountsOpen ? '' : ' vl-mail-side-collapsed')}
          aria-label="Accounts"
        >
          <div className="vl-mail-side-head">
            {accountsOpen && <SectionLabel>Accounts</SectionLabel>}
            <button
              type="button"
              className="vl-icon-button vl-mail-toggle"
              aria-label={accountsOpen ? 'Collapse accounts panel' : 'Expand accounts panel'}
              onClick={() => setAccountsOpen((v) => !v)}
            >
              <Icon name="sidePanelOpen" size={14} className={accountsOpen ? 'vl-turned' : undefined} />
            </button>
          </div>
          {accounts.map((a) => {
            const current = a.account_id === accountId;
            return (
              <button
                key={a.account_id}
                type="button"
                className={'vl-mail-account' + (current ? ' vl-mail-current' : '')}
                aria-pressed={current}
                title={accountsOpen ? undefined : a.email}
                onClick={() => chooseAccount(a)}
              >
                {accountsOpen ? (
                  <>
                    <span className="vl-mail-account-provider">{a.provider === 'microsoft' ? 'Microsoft' : 'Google'}</span>
                    <span className="vl-mail-account-email">{a.email}</span>
                  </>
                ) : (
                  <Icon name="account" size={16} variant={current ? 'purple' : 'gray'} ariaLabel={a.email} />
                )}
              </button>
            );
          })}
          {accountsOpen && (
            <button type="button" className="vl-mail-add-link" onClick={openConnectAccountDialog}>
              <Icon name="add" size={12} /> account
            </button>
          )}
        </aside>
      )}
      {!selectedOnly && (
        <aside className={'vl-mail-side' + (mailboxesOpen ? '' : ' vl-mail-side-collapsed')} aria-label="Mailboxes">
          <div className="vl-mail-side-head">
            {mailboxesOpen && <SectionLabel>Mailboxes</SectionLabel>}
            <button
              type="button"
              className="vl-icon-button vl-mail-toggle"
              aria-label={mailboxesOpen ? 'Collapse mailboxes panel' : 'Expand mailboxes panel'}
              onClick={() => {
                if (!mailboxesOpen) setBrowser(null);
                setMailboxesOpen((v) => !v);
              }}
            >
              <Icon name="sidePanelOpen" size={14} className={mailboxesOpen ? 'vl-turned' : undefined} />
            </button>
          </div>
          {active && (
            <nav className="vl-mail-nav" aria-label="Mailbox navigation">
              {navRows.map((row) => {
                const current =
                  browser === null && (row.item ? row.item.id === selectedLabel : row.key === 'inbox' && !!defaultInbox && selectedLabel === defaultInbox);
                return (
                  <button
                    key={row.key}
                    type="button"
                    className={'vl-mail-nav-row' + (current ? ' vl-mail-current' : '') + (row.disabled ? ' vl-mail-dim' : '')}
                    disabled={row.disabled}
                    aria-current={current ? 'true' : undefined}
                    title={mailboxesOpen ? undefined : row.label}
                    onClick={() => {
                      setBrowser(null);
                      if (row.item) {
                        openMailbox(row.item.id);
                        return;
                      }
                      setFolderPath([]);
                      setLabelPath([]);
                      void (async () => {
                        const id = inboxOfGroups(groups) ?? (active ? await defaultMailboxId(active) : null);
                        if (id) openMailbox(id);
                      })();
                    }}
                  >
                    <Icon name={mailboxIcon(row.icon)} size={14} variant={current ? 'purple' : 'gray'} />
                    {mailboxesOpen && <span>{row.label}</span>}
                  </button>
                );
              })}
              {BROWSER_ROWS.filter((b) => browserShown[b.kind]).map((b) => (
                <button
                  key={b.kind}
                  type="button"
                  className={'vl-mail-nav-row' + (browser === b.kind ? ' vl-mail-current' : '') + (browserLoadingEmpty ? ' vl-mail-dim vl-mail-shimmer' : '')}
                  disabled={browserLoadingEmpty}
                  title={mailboxesOpen ? undefined : b.label}
                  onClick={() => setBrowser((open) => (open === b.kind ? null : b.kind))}
                >
                  <Icon name={b.icon} size={14} variant={browser === b.kind ? 'purple' : 'gray'} />
                  {mailboxesOpen && <span>{b.label}</span>}
                </button>
              ))}
            </nav>
          )}
        </aside>
      )}
      <div className={'vl-mail-center' + (previewOpen && !selectedOnly ? ' vl-mail-center-narrow' : '')}>
        {selectedOnly ? (
          <>
            <div className="vl-mail-banner">
              <button type="button" className="vl-link" onClick={() => useEmailStore.getState().setEmailViewMode('all')}>
                Back to all emails
              </button>
              <span className="vl-muted">Showing selected emails only.</span>
            </div>
            {hydrationErrors.length > 0 && (
              <div className="vl-mail-error-strip" role="alert">
                {hydrationErrors[0]}
                {hydrationErrors.length > 1 && ` (+${hydrationErrors.length - 1} more)`}
              </div>
            )}
          </>
        ) : (
          <EmailSearchBar
            value={boxText}
            onChange={setBoxText}
            inputRef={searchField}
            hasQuery={boxText.length > 0}
            onClear={() => {
              setBoxText('');
              useEmailStore.getState().setSearchQuery(null);
            }}
          />
        )}
        {storeError && (
          <div className="vl-mail-error-strip" role="alert">
            {storeError}
          </div>
        )}
        {!selectedOnly && tickedCount > 0 && (
          <div className="vl-mail-status-line">
            <span>
              {tickedCount} {tickedCount === 1 ? 'thread' : 'threads'} selected for context
            </span>
            <button type="button" className="vl-link" onClick={() => useEmailStore.getState().setEmailViewMode('selected')}>
              Show selected only
            </button>
          </div>
        )}
        {!selectedOnly && breadcrumbKind && (
          <nav className="vl-mail-breadcrumb" aria-label="Mailbox location">
            {[breadcrumbKind === 'labels' ? 'Labels' : 'Folders', ...breadcrumbPath].map((part, k, all) => (
              <span key={k}>
                {k > 0 && <span className="vl-muted"> &gt; </span>}
                {k < all.length - 1 ? (
                  <button
                    type="button"
                    className="vl-link"
                    onClick={() => {
                      const cut = breadcrumbPath.slice(0, k);
                      const pool = breadcrumbKind === 'labels' ? labelItems : folderItems;
                      if (k === 0 || mailboxPathExists(pool, cut)) setPathOf(breadcrumbKind, cut);
                      setBrowser(breadcrumbKind);
                    }}
                  >
                    {part}
                  </button>
                ) : (
                  <span>{part}</span>
                )}
              </span>
            ))}
          </nav>
        )}
        <div className="vl-mail-list" ref={scrollArea}>
          {selectedOnly ? renderSelected() : renderRows()}
        </div>
      </div>
      {previewOpen && (
        <div className="vl-mail-preview-pane">
          {messageOpenInFlight && !selectedMessage ? (
            <div className="vl-mail-preview" aria-busy="true">
              <Skeleton className="vl-mail-skel-header" />
              <PlaceholderRows />
            </div>
          ) : (
            selectedMessage && <MessagePreview message={selectedMessage} mode={isLoading ? 'inline' : undefined} />
          )}
        </div>
      )}
    </div>
  );
}

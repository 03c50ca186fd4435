// The centre column's list: a mailbox's threads or search results, the folder and label browser,
// or, in selected-only mode, the ticked threads per account.
import type { RefObject } from 'react';
import { Icon } from '../../components/Icon';
import { VirtualRows } from '../../components/VirtualRows';
import { threadKey } from '../../lib/paths';
import {
  buildMailboxTree,
  groupMessagesIntoThreads,
  labelParts,
  mailboxTreeLevel,
  mailboxTreeNodeAt,
  type MailThread,
} from '../../stores/mailModel';
import { useEmailStore } from '../../stores/mailStore';
import type { MailSearchState } from '../emailViewState';
import type { MailboxBrowserState, SelectedThreadsState } from './hooks';
import { accountHeading, mailboxIcon, PlaceholderRows, type BrowserKind } from './parts';
import { ThreadRow } from './ThreadRow';

// A closed thread's height before it is measured.
const THREAD_ROW_HEIGHT = 88;

type OpenMessage = (messageId: string, accountId: string) => void;
type IsTicked = (accountId: string, threadId: string) => boolean;

function MailboxBrowser({ kind, nav }: { kind: BrowserKind; nav: MailboxBrowserState }) {
  const path = nav.pathOf(kind);
  const root = buildMailboxTree(nav.poolOf(kind));
  const node = mailboxTreeNodeAt(root, path) ?? root;
  const level = mailboxTreeLevel(node);
  if (!level.folderSegments.length && !level.emailItems.length) return <div className="vl-empty">No items</div>;
  return (
    <ul className="vl-mail-browser" aria-label={kind === 'labels' ? 'Labels' : 'Folders'}>
      {level.folderSegments.map((name) => (
        <li key={`seg:${name}`}>
          <button type="button" className="vl-mail-browser-item" onClick={() => nav.setPathOf(kind, [...path, name])}>
            <Icon name={kind === 'labels' ? 'label' : 'folder'} size={14} variant="gray" />
            <span>{name}</span>
          </button>
        </li>
      ))}
      {level.folderSegments.length > 0 && level.emailItems.length > 0 && <li className="vl-mail-browser-gap" aria-hidden="true" />}
      {level.emailItems.map((it) => (
        <li key={`box:${it.id}`}>
          <button type="button" className="vl-mail-browser-item" onClick={() => nav.pickMailbox(it)}>
            <Icon name={mailboxIcon(it.icon)} size={14} variant="gray" />
            <span>{labelParts(it.label).slice(-1)[0] ?? it.label}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

interface MailboxThreadsProps {
  rows: MailThread[];
  accountId: string;
  searchShown: boolean;
  search: MailSearchState;
  marker: RefObject<HTMLDivElement | null>;
  isTicked: IsTicked;
  onOpen: OpenMessage;
}

// A mailbox's threads or the search results, with the search's paging marker.
export function MailboxThreads({ rows, accountId, searchShown, search, marker, isTicked, onOpen }: MailboxThreadsProps) {
  const isLoading = useEmailStore((s) => s.isLoading);
  const messageOpenInFlight = useEmailStore((s) => s.messageOpenInFlight);
  const expandedThreads = useEmailStore((s) => s.expandedThreads);
  const previewId = useEmailStore((s) => s.selectedMessage?.id ?? null);
  const incomplete = useEmailStore((s) => s.messageListMeta?.incomplete === true);
  const mailboxLoading = isLoading && !searchShown && !messageOpenInFlight;
  const gap = incomplete && !searchShown && !mailboxLoading && (
    <div className="vl-muted vl-mail-status" role="status">
      Some messages could not be loaded.
    </div>
  );
  if (!rows.length && gap) return gap;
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
      {gap}
      {/* Only the threads in view are drawn; an opened thread is measured where it grows. */}
      <VirtualRows
        as="ul"
        className={'vl-mail-threads' + (mailboxLoading ? ' vl-mail-shimmer' : '')}
        listProps={{ 'aria-label': 'Threads' }}
        count={rows.length}
        rowHeight={THREAD_ROW_HEIGHT}
        measure
        renderRow={(n) => {
          const t = rows[n];
          return (
            <ThreadRow
              key={t.threadId}
              thread={t}
              accountId={accountId}
              ticked={isTicked(accountId, t.threadId)}
              expanded={expandedThreads.has(t.threadId)}
              previewId={previewId}
              onOpen={onOpen}
            />
          );
        }}
      />
      {searchShown && (
        <>
          <div ref={marker} className="vl-mail-scroll-marker" aria-hidden="true" />
          {search.loadingMore && <div className="vl-muted vl-mail-status">Loading more results...</div>}
          {!search.loadingMore && !search.hasMore && !search.pending && <div className="vl-muted vl-mail-status">No more results</div>}
        </>
      )}
    </>
  );
}

export function BrowserOrThreads(props: MailboxThreadsProps & { nav: MailboxBrowserState }) {
  return props.nav.browser ? <MailboxBrowser kind={props.nav.browser} nav={props.nav} /> : <MailboxThreads {...props} />;
}

interface SelectedThreadsProps {
  tickedCount: number;
  selected: SelectedThreadsState;
  isTicked: IsTicked;
  onOpen: OpenMessage;
}

// Selected-only mode: each account's ticked threads, fetched ones included.
export function SelectedThreads({ tickedCount, selected, isTicked, onOpen }: SelectedThreadsProps) {
  const expandedThreads = useEmailStore((s) => s.expandedThreads);
  const previewId = useEmailStore((s) => s.selectedMessage?.id ?? null);
  const { hydration, missing, errors } = selected;
  if (!tickedCount) return <div className="vl-empty">No selected emails</div>;
  const sections = selected.sections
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
        {errors[0] && <div className="vl-muted">{errors[0]}</div>}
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
            expanded={expandedThreads.has(t.threadId)}
            previewId={previewId}
            onOpen={onOpen}
          />
        ))}
      </ul>
    </section>
  ));
}

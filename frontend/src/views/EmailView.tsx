// The Email tab: accounts, mailboxes, the thread list with its search and the message preview.
// Everything that comes from a mailbox (senders, subjects, snippets) is shown as text.
import { useRef, useState } from 'react';
import { groupMessagesIntoThreads, groupSearchResultsIntoThreads, type MailThread } from '../stores/mailModel';
import type { ConnectedAccount } from '../lib/types';
import { setActiveMailAccount, useActiveMailAccount, useConnectedMailAccounts } from '../stores/mailAccounts';
import { useEmailStore } from '../stores/mailStore';
import { useProjectStore } from '../stores/projectStore';
import { AccountsColumn } from './email/AccountsColumn';
import { Breadcrumb } from './email/Breadcrumb';
import { AccountsLoading, ConnectPanel } from './email/ConnectPanel';
import { EmailSearchBar } from './email/EmailSearchBar';
import {
  useAccountMailboxes,
  useAccountsResolved,
  useFindShortcut,
  useMailboxBrowser,
  useSelectedThreads,
  useTickedThreads,
} from './email/hooks';
import { MailboxesColumn } from './email/MailboxesColumn';
import { PreviewColumn } from './email/MessagePreview';
import type { BrowserKind } from './email/parts';
import { BrowserOrThreads, SelectedThreads } from './email/ThreadList';
import { useInfiniteScroll, useMailboxBuckets, useMailSearch } from './emailViewState';
import './EmailView.css';

export function EmailView() {
  const accounts = useConnectedMailAccounts();
  const active = useActiveMailAccount();
  const accountsResolved = useAccountsResolved();

  const selectedLabel = useEmailStore((s) => s.selectedLabel);
  const selectedMessage = useEmailStore((s) => s.selectedMessage);
  const messageOpenInFlight = useEmailStore((s) => s.messageOpenInFlight);
  const storeError = useEmailStore((s) => s.error);
  const mode = useEmailStore((s) => s.emailViewMode);
  const selectedPaths = useProjectStore((s) => s.selectedPaths);

  const [accountsOpen, setAccountsOpen] = useState(true);
  const [mailboxesOpen, setMailboxesOpen] = useState(true);
  const [boxText, setBoxText] = useState('');
  const searchField = useRef<HTMLInputElement | null>(null);
  const scrollArea = useRef<HTMLDivElement | null>(null);
  const marker = useRef<HTMLDivElement | null>(null);

  const selectedOnly = mode === 'selected';
  const accountId = active?.account_id ?? null;

  const { groups, folderItems, labelItems, navRows } = useAccountMailboxes(active);
  const nav = useMailboxBrowser(accountId, folderItems, labelItems);
  const { browser, setBrowser } = nav;

  const { messagesOf, accountMessages } = useMailboxBuckets(active);
  const search = useMailSearch(active, boxText, selectedOnly);
  const searchShown = search.active && !selectedOnly;
  useInfiniteScroll(searchShown && browser === null, scrollArea, marker, search);
  useFindShortcut(!selectedOnly, searchField);

  const { tickedCount, isTicked } = useTickedThreads(selectedPaths);
  const selected = useSelectedThreads(selectedOnly, accounts, selectedPaths, accountMessages);

  const openMessage = (messageId: string, acc: string) => {
    setAccountsOpen(false);
    void useEmailStore.getState().openMessage(messageId, acc);
  };
  const chooseAccount = (a: ConnectedAccount) => {
    useEmailStore.setState({ selectedMessage: null, messageOpenInFlight: false, selectedLabel: null });
    setBrowser(null);
    nav.resetPaths();
    setActiveMailAccount(a.account_id);
  };

  if (!accounts.length) return accountsResolved ? <ConnectPanel /> : <AccountsLoading />;

  const openBucket = active && selectedLabel ? messagesOf(active.account_id, selectedLabel) : [];
  const rows: MailThread[] = searchShown ? groupSearchResultsIntoThreads(search.results) : groupMessagesIntoThreads(openBucket);
  const breadcrumbKind: BrowserKind | null =
    browser ??
    (selectedLabel && folderItems.some((i) => i.id === selectedLabel)
      ? 'folders'
      : selectedLabel && labelItems.some((i) => i.id === selectedLabel)
        ? 'labels'
        : null);
  const previewOpen = !!selectedMessage || messageOpenInFlight;

  return (
    <div className={'vl-mail' + (selectedOnly ? ' vl-mail-selected-only' : '')}>
      {!selectedOnly && (
        <AccountsColumn
          accounts={accounts}
          activeId={accountId}
          open={accountsOpen}
          onToggle={() => setAccountsOpen((v) => !v)}
          onChoose={chooseAccount}
        />
      )}
      {!selectedOnly && (
        <MailboxesColumn
          active={active}
          open={mailboxesOpen}
          onToggle={() => {
            if (!mailboxesOpen) setBrowser(null);
            setMailboxesOpen((v) => !v);
          }}
          groups={groups}
          navRows={navRows}
          nav={nav}
        />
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
            {selected.errors.length > 0 && (
              <div className="vl-mail-error-strip" role="alert">
                {selected.errors[0]}
                {selected.errors.length > 1 && ` (+${selected.errors.length - 1} more)`}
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
        {!selectedOnly && breadcrumbKind && <Breadcrumb kind={breadcrumbKind} nav={nav} />}
        <div className="vl-mail-list" ref={scrollArea}>
          {selectedOnly ? (
            <SelectedThreads tickedCount={tickedCount} selected={selected} isTicked={isTicked} onOpen={openMessage} />
          ) : (
            <BrowserOrThreads
              nav={nav}
              rows={rows}
              accountId={active?.account_id ?? ''}
              searchShown={searchShown}
              search={search}
              marker={marker}
              isTicked={isTicked}
              onOpen={openMessage}
            />
          )}
        </div>
      </div>
      {previewOpen && <PreviewColumn />}
    </div>
  );
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeCore, updatedProject } from '../testing/fakeCore';
import type { ConnectedAccount, MailFolderInfo, MessageSummary } from '../lib/types';
import { useCloudStore } from './cloudStore';
import {
  appendNewMessages,
  buildMailQuery,
  buildMailboxTree,
  buildNavigationRows,
  classifyMailboxes,
  forgetMicrosoftInbox,
  formatMessageDate,
  groupMessagesIntoThreads,
  groupSearchResultsIntoThreads,
  inboxOfGroups,
  LAST_MAILBOX_KEY,
  lastMailboxFor,
  mailboxPathExists,
  mailboxTreeLevel,
  mailboxTreeNodeAt,
  parseMailSearch,
  hasMailSearchCriteria,
  rememberLastMailbox,
  searchMail,
  senderAddress,
  senderName,
} from './mailModel';
import { useEmailStore } from './mailStore';
import { useProjectStore } from './projectStore';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

const google: ConnectedAccount = { account_id: 'g1', email: 'ada@gmail.example', provider: 'google' };
const microsoft: ConnectedAccount = { account_id: 'm1', email: 'bob@outlook.example', provider: 'microsoft' };

const msg = (id: string, thread: string, t: number | null, extra: Partial<MessageSummary> = {}): MessageSummary => ({
  id,
  thread_id: thread,
  internal_date: t,
  label_ids: [],
  attachments: [],
  ...extra,
});

const initialEmail = useEmailStore.getState();
const initialProjects = useProjectStore.getState();
const initialCloud = useCloudStore.getState();
beforeEach(() => {
  useEmailStore.setState(initialEmail, true);
  useProjectStore.setState(initialProjects, true);
  useCloudStore.setState(initialCloud, true);
  localStorage.clear();
  forgetMicrosoftInbox();
});
afterEach(() => {
  delete window.__VARNELITH__;
});

describe('the search box', () => {
  it.each([
    ['', null, null, null],
    ['   ', null, null, null],
    ['quarterly report', null, null, 'quarterly report'],
    ['  many    blanks\there ', null, null, 'many blanks here'],
    ['budget from anna@Example.COM', null, 'example.com', 'budget from anna'],
    ['"launch plan" next week', 'launch plan', null, 'next week'],
    ['say "hi', null, null, 'say "hi'],
    ['a "   " b', null, null, 'a b'],
    ['@sub.domain-x.org', null, 'sub.domain-x.org', null],
    ['mail me@localhost', null, null, 'mail me@localhost'],
    ['"exact" @acme.io rest', 'exact', 'acme.io', 'rest'],
  ])('%j gives phrase %j, domain %j, text %j', (input, exactPhrase, domain, text) => {
    expect(parseMailSearch(input)).toEqual({ exactPhrase, domain, text });
  });

  it.each([
    [{ exactPhrase: null, domain: null, text: null }, false],
    [{ exactPhrase: null, domain: null, text: '  ' }, false],
    [{ exactPhrase: 'x', domain: null, text: null }, true],
    [{ exactPhrase: null, domain: 'a.io', text: null }, true],
    [{ exactPhrase: null, domain: null, text: 'w' }, true],
  ])('criteria %j present: %s', (c, present) => {
    expect(hasMailSearchCriteria(c)).toBe(present);
  });

  it.each([
    ['budget from anna@example.com', 'from:*@example.com budget from anna', 'budget from anna'],
    ['"launch plan" next week', '"launch plan" next week', 'launch plan next week'],
    ['@example.com', 'from:*@example.com', null],
    ['"a\\b" x', '"a\\\\b" x', 'a\\b x'],
  ])('%j searches Gmail with %j and Outlook with %j', (input, gmailQ, graphSearch) => {
    const c = parseMailSearch(input);
    expect(buildMailQuery(c, 'google')).toEqual({ provider: 'google', gmailQ });
    expect(buildMailQuery(c, 'microsoft')).toEqual({ provider: 'microsoft', graphSearch });
  });
});

describe('searching and paging through the core', () => {
  it('Gmail searches the whole mailbox with the query and the page token', async () => {
    const core = fakeCore({ list_gmail_messages: () => ({ messages: [msg('a', 't', 1)], next_page_token: 'p2' }) });
    const page = await searchMail(google, parseMailSearch('@acme.io'), 'tok');
    expect(page.next_page_token).toBe('p2');
    expect(core.calls('list_gmail_messages')).toEqual([
      { accountId: 'g1', label: 'INBOX', pageToken: 'tok', query: 'from:*@acme.io', omitLabelScoping: true },
    ]);
  });

  it('Outlook searches from the inbox, asked once per account; a domain alone sends no text', async () => {
    const core = fakeCore({
      get_microsoft_inbox_folder: () => ({ id: 'INBOX-ID', name: 'Inbox' }),
      search_microsoft_messages: () => ({ messages: [], next_page_token: null }),
    });
    await searchMail(microsoft, parseMailSearch('@acme.io'), null);
    await searchMail(microsoft, parseMailSearch('"plan" x'), 'next');
    expect(core.calls('get_microsoft_inbox_folder')).toHaveLength(1);
    expect(core.calls('search_microsoft_messages')).toEqual([
      { accountId: 'm1', folderId: 'INBOX-ID', pageToken: null },
      { accountId: 'm1', folderId: 'INBOX-ID', searchQuery: 'plan x', pageToken: 'next' },
    ]);
  });

  it('an Outlook account without a readable inbox, and empty criteria, give an empty page without a search', async () => {
    const core = fakeCore({
      get_microsoft_inbox_folder: () => {
        throw 'Graph said no';
      },
    });
    expect(await searchMail(microsoft, parseMailSearch('hello'), null)).toEqual({ messages: [], next_page_token: null });
    expect(await searchMail(google, parseMailSearch('  '), null)).toEqual({ messages: [], next_page_token: null });
    expect(core.calls('search_microsoft_messages')).toHaveLength(0);
    expect(core.calls('list_gmail_messages')).toHaveLength(0);
  });

  it('a further page skips messages already listed', () => {
    const listed = [msg('a', 't1', 3), msg('b', 't2', 2)];
    const next = appendNewMessages(listed, [msg('b', 't2', 2), msg('c', 't3', 1), msg('c', 't3', 1)]);
    expect(next.map((m) => m.id)).toEqual(['a', 'b', 'c']);
  });

  it('opening a mailbox keeps its first page, the paging token and the mailbox for the account', async () => {
    useCloudStore.setState({ connectedAccounts: [google], activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    const core = fakeCore({
      list_gmail_messages: () => ({ messages: [msg('a', 't1', 5)], next_page_token: 'P2' }),
    });
    useEmailStore.setState({ expandedThreads: new Set(['x']) });
    await useEmailStore.getState().loadMessages('Label_7', 'from:x');
    const s = useEmailStore.getState();
    expect(s.messages.map((m) => m.id)).toEqual(['a']);
    expect(s.messageListMeta).toEqual({ labelId: 'Label_7', query: 'from:x', nextPageToken: 'P2' });
    expect(s.selectedLabel).toBe('Label_7');
    expect(s.searchQuery).toBe('from:x');
    expect(s.expandedThreads.size).toBe(0);
    expect(s.isLoading).toBe(false);
    expect(lastMailboxFor('g1')).toBe('Label_7');
    expect(core.calls('list_gmail_messages')).toEqual([
      { accountId: 'g1', label: 'Label_7', pageToken: null, query: 'from:x', omitLabelScoping: false },
    ]);
  });

  it('a page whose messages could not all be loaded is marked so', async () => {
    useCloudStore.setState({ connectedAccounts: [google], activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    fakeCore({ list_gmail_messages: () => ({ messages: [msg('a', 't1', 5)], next_page_token: null, incomplete: true }) });
    await useEmailStore.getState().loadMessages('INBOX');
    expect(useEmailStore.getState().messageListMeta).toEqual({
      labelId: 'INBOX',
      query: null,
      nextPageToken: null,
      incomplete: true,
    });
  });

  it.each([
    ['an error object', () => new Error('token expired'), 'token expired'],
    ['a bare text', () => 'Gmail 500', 'Failed to load messages'],
  ])('a failing mailbox with %s clears the page meta and shows %j', async (_what, failure, shown) => {
    useCloudStore.setState({ connectedAccounts: [microsoft], activeAccount: { account_id: 'm1', email: '', provider: 'microsoft' } });
    fakeCore({
      list_microsoft_messages: () => {
        throw failure();
      },
    });
    await useEmailStore.getState().loadMessages('F1');
    const s = useEmailStore.getState();
    expect(s.error).toBe(shown);
    expect(s.messageListMeta).toBeNull();
    expect(s.isLoading).toBe(false);
  });

  it('mailboxes or a first page answered after the account changed are dropped', async () => {
    useCloudStore.setState({ connectedAccounts: [google, microsoft], activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    const held: ((v: unknown) => void)[] = [];
    fakeCore({
      list_gmail_labels: () => new Promise((r) => held.push(r)),
      list_gmail_messages: () => new Promise((r) => held.push(r)),
    });
    const labels = useEmailStore.getState().loadLabels();
    const page = useEmailStore.getState().loadMessages('INBOX');
    await vi.waitFor(() => expect(held).toHaveLength(2));
    useCloudStore.setState({ activeAccount: { account_id: 'm1', email: '', provider: 'microsoft' } });
    held[0]([{ id: 'INBOX', name: 'INBOX' }]);
    held[1]({ messages: [msg('a', 't', 1)], next_page_token: null });
    await Promise.all([labels, page]);
    expect(useEmailStore.getState().labels).toEqual([]);
    expect(useEmailStore.getState().messages).toEqual([]);
    expect(useEmailStore.getState().messageListMeta).toBeNull();
  });

  it('without an active account the actions say so', async () => {
    fakeCore({});
    await useEmailStore.getState().loadLabels();
    expect(useEmailStore.getState().error).toBe('No active account');
    await useEmailStore.getState().openMessage('x');
    expect(useEmailStore.getState().selectedMessage).toBeNull();
  });

  it('opening a message keeps the previous one until the new one arrives, and on a failure', async () => {
    useCloudStore.setState({ connectedAccounts: [google, microsoft], activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    let release: (v: unknown) => void = () => undefined;
    const core = fakeCore({
      get_microsoft_message: () => new Promise((r) => (release = r)),
      get_gmail_message: () => {
        throw new Error('gone');
      },
    });
    useEmailStore.setState({ selectedMessage: { id: 'old', attachments: [] } });
    const opening = useEmailStore.getState().openMessage('new', 'm1');
    await vi.waitFor(() => expect(core.calls('get_microsoft_message')).toHaveLength(1));
    expect(useEmailStore.getState().selectedMessage?.id).toBe('old');
    expect(useEmailStore.getState().messageOpenInFlight).toBe(true);
    release({ id: 'new', attachments: [] });
    await opening;
    expect(useEmailStore.getState().selectedMessage?.id).toBe('new');
    await useEmailStore.getState().openMessage('other');
    expect(useEmailStore.getState().selectedMessage?.id).toBe('new');
    expect(useEmailStore.getState().error).toBe('gone');
  });

  it('a message answered after a later one was opened does not replace it', async () => {
    useCloudStore.setState({ connectedAccounts: [google], activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    const held = new Map<string, (v: unknown) => void>();
    fakeCore({ get_gmail_message: (a) => new Promise((r) => held.set(String(a.messageId ?? a.id), r)) });
    const first = useEmailStore.getState().openMessage('a');
    const second = useEmailStore.getState().openMessage('b');
    await vi.waitFor(() => expect(held.size).toBe(2));
    held.get('b')!({ id: 'b', attachments: [] });
    await second;
    held.get('a')!({ id: 'a', attachments: [] });
    await first;
    expect(useEmailStore.getState().selectedMessage?.id).toBe('b');
    expect(useEmailStore.getState().messageOpenInFlight).toBe(false);
  });

  it('a message answered after another mailbox was opened stays closed', async () => {
    useCloudStore.setState({ connectedAccounts: [google], activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    let release: (v: unknown) => void = () => undefined;
    const core = fakeCore({
      get_gmail_message: () => new Promise((r) => (release = r)),
      list_gmail_messages: () => ({ messages: [], next_page_token: null }),
    });
    const opening = useEmailStore.getState().openMessage('a');
    await vi.waitFor(() => expect(core.calls('get_gmail_message')).toHaveLength(1));
    await useEmailStore.getState().loadMessages('SENT');
    release({ id: 'a', attachments: [] });
    await opening;
    expect(useEmailStore.getState().selectedMessage).toBeNull();
  });
});

describe('mailbox groups', () => {
  const gmailLabels: MailFolderInfo[] = [
    { id: 'Label_2', name: 'zeta' },
    { id: 'SENT', name: 'SENT' },
    { id: 'CATEGORY_SOCIAL', name: 'Social' },
    { id: 'INBOX', name: 'INBOX' },
    { id: 'ARCHIVE', name: 'Archive' },
    { id: 'draft', name: 'DRAFT' },
    { id: 'CATEGORY_PROMOTIONS', name: 'Promotions' },
    { id: 'Label_1', name: 'Alpha' },
    { id: 'UNREAD', name: 'UNREAD' },
  ];

  it('Gmail: system labels in navigation order, categories as folders, the rest as labels, ARCHIVE hidden', () => {
    const groups = classifyMailboxes('google', gmailLabels, 'g1');
    expect(groups.map((g) => [g.id, g.items.map((i) => `${i.label}:${i.icon}`)])).toEqual([
      ['system', ['Inbox:inbox', 'Draft:drafts', 'Sent:sent']],
      ['folders', ['Promotions:folder', 'Social:folder']],
      ['labels', ['Alpha:label', 'UNREAD:label', 'zeta:label']],
    ]);
    expect(groups[0].items[1]).toEqual({
      id: 'draft',
      label: 'Draft',
      type: 'system',
      icon: 'drafts',
      providerId: 'g1',
      isSelectable: true,
    });
    expect(inboxOfGroups(groups)).toBe('INBOX');
  });

  it.each<[string, MailFolderInfo[], string[], string[]]>([
    [
      'well-known names fill their slots whatever the display name',
      [
        { id: 's', name: 'Gesendet', well_known_name: 'sentitems' },
        { id: 'i', name: 'Posteingang', well_known_name: ' Inbox ' },
        { id: 'j', name: 'Junk', well_known_name: 'junkemail' },
        { id: 'p', name: 'Projects' },
      ],
      ['Inbox=i', 'Sent=s', 'Spam=j'],
      ['Projects'],
    ],
    [
      'housekeeping folders are hidden in any letter case',
      [
        { id: '1', name: 'Sync Issues' },
        { id: '2', name: 'OUTBOX' },
        { id: '3', name: 'Recoverable Items' },
        { id: '4', name: 'conversation history' },
        { id: '5', name: 'Archive' },
        { id: '6', name: 'Clients' },
      ],
      [],
      ['Clients'],
    ],
    [
      'names fill empty slots, the first per slot wins, and the second still leaves Folders',
      [
        { id: 'd1', name: 'Drafts' },
        { id: 'd2', name: 'drafts' },
        { id: 't', name: 'Deleted Items' },
        { id: 'x', name: 'Important' },
        { id: 's2', name: 'Sent' },
        { id: 's1', name: 'Sent Items', well_known_name: 'sentitems' },
      ],
      ['Draft=d1', 'Important=x', 'Sent=s1', 'Trash=t'],
      [],
    ],
  ])('Outlook: %s', (_what, folders, system, folderNames) => {
    const groups = classifyMailboxes('microsoft', folders, 'm1');
    const sys = groups.find((g) => g.id === 'system')?.items ?? [];
    expect(sys.map((i) => `${i.label}=${i.id}`)).toEqual(system);
    expect((groups.find((g) => g.id === 'folders')?.items ?? []).map((i) => i.label)).toEqual(folderNames);
    expect(groups.find((g) => g.id === 'labels')).toBeUndefined();
  });

  it('navigation rows: a row without a mailbox is disabled except the inbox; Outlook has no Important row', () => {
    const gmail = buildNavigationRows(classifyMailboxes('google', [{ id: 'SENT', name: 'SENT' }], 'g1')[0].items, 'google');
    expect(gmail.map((r) => [r.label, r.item?.id ?? null, r.disabled])).toEqual([
      ['Inbox', null, false],
      ['Draft', null, true],
      ['Important', null, true],
      ['Sent', 'SENT', false],
      ['Spam', null, true],
      ['Trash', null, true],
    ]);
    expect(buildNavigationRows([], 'microsoft').map((r) => r.key)).toEqual(['inbox', 'drafts', 'sent', 'spam', 'trash']);
  });
});

describe('the label tree', () => {
  const items = classifyMailboxes(
    'google',
    [
      { id: 'L1', name: 'Work/Clients/Acme' },
      { id: 'L2', name: 'Work/Clients/beta' },
      { id: 'L3', name: 'Work' },
      { id: 'L4', name: 'personal' },
      { id: 'L5', name: ' / ' },
    ],
    'g1',
  ).flatMap((g) => g.items);
  const root = buildMailboxTree(items);

  it.each([
    [[], ['Work'], ['/', 'personal', 'Work']],
    [['Work'], ['Clients'], ['Work']],
    [['Work', 'Clients'], [], ['Work/Clients/Acme', 'Work/Clients/beta']],
  ])('at %j: segments %j, mailboxes %j', (path, segments, labels) => {
    const node = mailboxTreeNodeAt(root, path);
    expect(node).not.toBeNull();
    const level = mailboxTreeLevel(node!);
    expect(level.folderSegments).toEqual(segments);
    expect(level.emailItems.map((i) => i.label)).toEqual(labels.map((l) => (l === '/' ? ' / ' : l)));
  });

  it('a path with a missing name does not exist', () => {
    expect(mailboxPathExists(items, ['Work', 'Clients'])).toBe(true);
    expect(mailboxPathExists(items, ['Work', 'Nope'])).toBe(false);
    expect(mailboxPathExists(items, [])).toBe(true);
  });
});

describe('threads', () => {
  const list = [
    msg('a1', 'A', 100),
    msg('b1', 'B', 300),
    msg('a2', 'A', 500),
    msg('c1', '', 200),
    msg('d1', 'D', null, { date: 'Tue, 14 Nov 2023 22:13:20 +0000' }),
  ];

  it('a mailbox lists threads by their newest message, each newest first; an empty thread id is the message id', () => {
    const threads = groupMessagesIntoThreads(list);
    expect(threads.map((t) => [t.threadId, t.messages.map((m) => m.id)])).toEqual([
      ['D', ['d1']],
      ['A', ['a2', 'a1']],
      ['B', ['b1']],
      ['c1', ['c1']],
    ]);
    expect(threads[1].latestMessage.id).toBe('a2');
  });

  it('search results keep the order in which each thread first occurs', () => {
    expect(groupSearchResultsIntoThreads(list).map((t) => t.threadId)).toEqual(['A', 'B', 'c1', 'D']);
  });
});

describe('ticking threads', () => {
  const answers = {
    update_project: updatedProject,
  };
  beforeEach(() => {
    useProjectStore.setState({ currentProject: { project_id: 'p1', project_name: 'P', selected_paths: [] } });
  });

  it('an Outlook thread enters the selection under the microsoft provider and leaves it again', async () => {
    useCloudStore.setState({ connectedAccounts: [google, microsoft], activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    fakeCore(answers);
    await useEmailStore.getState().toggleThread('conv-1', 'm1');
    expect(useProjectStore.getState().selectedPaths).toEqual(['email-thread://microsoft/m1/conv-1']);
    expect([...useEmailStore.getState().selectedThreadIds]).toEqual(['conv-1']);
    await useEmailStore.getState().toggleThread('conv-1', 'm1');
    expect(useProjectStore.getState().selectedPaths).toEqual([]);
    expect(useEmailStore.getState().selectedThreadIds.size).toBe(0);
  });

  it('the ticks follow the selection, the older Gmail form included', async () => {
    fakeCore(answers);
    await useProjectStore.getState().setSelectedPaths(['/home/a.txt', 'gmail-thread://g1/T9', 'email-thread://microsoft/m1/C2']);
    expect([...useEmailStore.getState().selectedThreadIds].sort()).toEqual(['C2', 'T9']);
  });

  it('clearing removes only the active account\'s URIs', async () => {
    useCloudStore.setState({ connectedAccounts: [google], activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    fakeCore(answers);
    await useProjectStore.getState().setSelectedPaths(['email-thread://google/g1/T1', 'email-thread://google/g1/T2']);
    await useEmailStore.getState().clearThreadSelections();
    expect(useProjectStore.getState().selectedPaths).toEqual([]);
  });
});

describe('the last mailbox per account', () => {
  it.each([
    ['nothing stored', null, null],
    ['not JSON', '{oops', null],
    ['an array', '["x"]', null],
    ['an empty value', '{"g1":""}', null],
    ['a number', '{"g1":3}', null],
    ['a mailbox id', '{"g1":"Label_9"}', 'Label_9'],
  ])('%s reads as %j', (_what, raw, expected) => {
    if (raw !== null) localStorage.setItem(LAST_MAILBOX_KEY, raw);
    expect(lastMailboxFor('g1')).toBe(expected);
  });

  it('remembering keeps the other accounts and drops unreadable entries', () => {
    localStorage.setItem(LAST_MAILBOX_KEY, '{"m1":"F","bad":7}');
    rememberLastMailbox('g1', 'SENT');
    expect(JSON.parse(localStorage.getItem(LAST_MAILBOX_KEY)!)).toEqual({ m1: 'F', g1: 'SENT' });
  });
});

describe('small texts', () => {
  it.each([
    [null, 'Unknown', ''],
    ['"Ada Lovelace" <Ada@Example.com>', 'Ada Lovelace', 'ada@example.com'],
    ["O'Brien <ob@x.io>", 'OBrien', 'ob@x.io'],
    ['plain@host.org', 'plain', 'plain@host.org'],
    ['<only@addr.net>', 'only', 'only@addr.net'],
  ])('from %j: sender %j, address %j', (from, name, address) => {
    expect(senderName(from)).toBe(name);
    expect(senderAddress(from)).toBe(address);
  });

  it('row dates count whole days back', () => {
    const now = Date.UTC(2026, 5, 15, 12, 0, 0);
    const day = 86_400_000;
    expect(formatMessageDate({ internal_date: now - day - 1000 }, now)).toBe('Yesterday');
    expect(formatMessageDate({ internal_date: null, date: 'not a date' }, now)).toBe('');
    expect(formatMessageDate({ internal_date: now - 400 * day }, now)).toMatch(/2025/);
    expect(formatMessageDate({ internal_date: now - 30 * day }, now)).not.toMatch(/2026/);
  });
});

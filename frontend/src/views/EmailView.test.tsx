import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadCore } from '../lib/invoke';
import type { ConnectedAccount } from '../lib/types';
import { useCloudStore } from '../stores/cloudStore';
import { forgetMicrosoftInbox, LAST_MAILBOX_KEY } from '../stores/mailModel';
import { useEmailStore } from '../stores/mailStore';
import { useProjectStore } from '../stores/projectStore';
import { fakeCore, updatedProject } from '../testing/fakeCore';
import { EmailView } from './EmailView';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

const g1: ConnectedAccount = { account_id: 'g1', email: 'ada@gmail.example', provider: 'google' };
const g2: ConnectedAccount = { account_id: 'g2', email: 'cy@gmail.example', provider: 'google' };
const m1: ConnectedAccount = { account_id: 'm1', email: 'bob@outlook.example', provider: 'microsoft' };

const labels = [
  { id: 'INBOX', name: 'INBOX' },
  { id: 'SENT', name: 'SENT' },
];
const message = (id: string, thread: string, subject: string) => ({
  id,
  thread_id: thread,
  subject,
  from: `Someone <${id}@x.example>`,
  snippet: `snippet ${id}`,
  internal_date: 1_700_000_000_000,
  label_ids: ['INBOX'],
  attachments: [],
});

const initial = {
  email: useEmailStore.getState(),
  cloud: useCloudStore.getState(),
  project: useProjectStore.getState(),
};
beforeAll(async () => {
  await loadCore();
  // jsdom has no layout, so no observer of visibility either.
  (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = class {
    observe() {}
    disconnect() {}
  };
});
beforeEach(() => {
  useEmailStore.setState(initial.email, true);
  useCloudStore.setState(initial.cloud, true);
  useProjectStore.setState(initial.project, true);
  useProjectStore.setState({ currentProject: { project_id: 'p1', project_name: 'P', selected_paths: [] } });
  localStorage.clear();
  forgetMicrosoftInbox();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__VARNELITH__;
});

const select = (paths: string[]) => useProjectStore.setState({ selectedPaths: paths, selectedPathsSet: new Set(paths) });

// A Gmail core: every mailbox lists one message named after it; searches answer from `search`.
function gmailCore(accounts: ConnectedAccount[], search?: (a: Record<string, unknown>) => unknown) {
  return fakeCore({
    get_connected_accounts: () => accounts,
    list_gmail_labels: () => labels,
    list_gmail_messages: (a) =>
      a.omitLabelScoping
        ? (search?.(a) ?? { messages: [], next_page_token: null })
        : { messages: [message(`in-${a.accountId}-${a.label}`, `t-${a.label}`, `${a.accountId} ${a.label}`)], next_page_token: null },
    update_project: updatedProject,
  });
}

describe('opening a mailbox', () => {
  it('an account whose remembered mailbox is gone opens its inbox; a remembered one that exists opens', async () => {
    localStorage.setItem(LAST_MAILBOX_KEY, JSON.stringify({ g1: 'Label_gone', g2: 'SENT' }));
    useCloudStore.setState({ activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    const core = gmailCore([g1, g2]);
    render(<EmailView />);
    await screen.findByText('g1 INBOX');
    fireEvent.click(screen.getByRole('button', { name: /Google\s*cy@gmail\.example/ }));
    await screen.findByText('g2 SENT');
    expect(core.calls('list_gmail_messages').map((a) => `${a.accountId}:${a.label}`)).toEqual(['g1:INBOX', 'g2:SENT']);
  });
});

describe('background paging', () => {
  it('later pages join the list one after another and stop at the first failure, keeping what was loaded', async () => {
    useCloudStore.setState({ activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    const core = gmailCore([g1]);
    const pages: Record<string, unknown> = {
      first: { messages: [message('a', 'ta', 'page one')], next_page_token: 'P2' },
      P2: { messages: [message('b', 'tb', 'page two'), message('a', 'ta', 'page one')], next_page_token: 'P3' },
    };
    core.answers.list_gmail_messages = (a) => {
      const key = (a.pageToken as string | null) ?? 'first';
      if (key === 'P3') throw 'Gmail 500';
      return pages[key];
    };
    render(<EmailView />);
    await screen.findByText('page two');
    await waitFor(() => expect(core.calls('list_gmail_messages').map((a) => a.pageToken)).toEqual([null, 'P2', 'P3']));
    expect(screen.getAllByRole('checkbox', { name: 'Select thread for context' })).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('switching from Gmail to Outlook', () => {
  it('opens the Outlook inbox, never a mailbox of the account before', async () => {
    useCloudStore.setState({ activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    const core = gmailCore([g1, m1]);
    core.answers.list_microsoft_mail_folders = () => [
      { id: 'f-in', name: 'Inbox', well_known_name: 'inbox' },
      { id: 'f-x', name: 'Projects' },
    ];
    core.answers.get_microsoft_inbox_folder = () => ({ id: 'f-in', name: 'Inbox' });
    core.answers.list_microsoft_messages = (a) => ({ messages: [message('o1', 'c1', `outlook ${a.folderId}`)], next_page_token: null });
    render(<EmailView />);
    await screen.findByText('g1 INBOX');
    fireEvent.click(screen.getByRole('button', { name: /Microsoft\s*bob@outlook\.example/ }));
    await screen.findByText('outlook f-in');
    expect(core.calls('list_microsoft_messages').map((a) => a.folderId)).toEqual(['f-in']);
  });
});

describe('searching', () => {
  it('typing with short pauses searches once, for the final text', async () => {
    useCloudStore.setState({ activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    const core = gmailCore([g1], () => ({ messages: [message('s1', 'ts', 'found it')], next_page_token: null }));
    render(<EmailView />);
    await screen.findByText('g1 INBOX');
    const box = screen.getByRole('textbox', { name: 'Search' });
    for (const text of ['r', 're', 'rep', 'report']) {
      fireEvent.change(box, { target: { value: text } });
      await new Promise((r) => setTimeout(r, 100));
    }
    await screen.findByText('found it');
    expect(core.calls('list_gmail_messages').filter((a) => a.omitLabelScoping).map((a) => a.query)).toEqual(['report']);
    expect(screen.getByText('No more results')).toBeTruthy();
  });

  it('an answer that arrives after the account was switched is dropped', async () => {
    useCloudStore.setState({ activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    let release: (v: unknown) => void = () => undefined;
    const core = gmailCore([g1, g2], (a) =>
      a.accountId === 'g1'
        ? new Promise((r) => (release = r))
        : { messages: [message('late2', 'tl2', 'g2 result')], next_page_token: null },
    );
    render(<EmailView />);
    await screen.findByText('g1 INBOX');
    fireEvent.change(screen.getByRole('textbox', { name: 'Search' }), { target: { value: 'late' } });
    await waitFor(() => expect(core.calls('list_gmail_messages').filter((a) => a.omitLabelScoping)).toHaveLength(1), { timeout: 1000 });
    fireEvent.click(screen.getByRole('button', { name: /Google\s*cy@gmail\.example/ }));
    await screen.findByText('g2 result');
    await act(async () => release({ messages: [message('late1', 'tl1', 'g1 stale result')], next_page_token: null }));
    expect(screen.queryByText('g1 stale result')).toBeNull();
    expect(screen.getByText('g2 result')).toBeTruthy();
  });
});

describe('selected-only mode', () => {
  it('threads no bucket holds are fetched at once; empty answers and failures are shown per thread', async () => {
    useCloudStore.setState({ activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    const core = gmailCore([g1, m1]);
    core.answers.get_gmail_thread = (a) =>
      a.threadId === 'T-empty' ? { thread_id: 'T-empty', messages: [] } : { thread_id: a.threadId, messages: [message('h1', 'T-ok', 'hydrated one')] };
    core.answers.list_microsoft_messages_for_conversation = () => {
      throw 'Graph refused';
    };
    select([
      'email-thread://google/g1/T-ok',
      'email-thread://google/g1/T-empty',
      'email-thread://microsoft/m1/C-1',
      'email-thread://google/gone/T-x',
    ]);
    useEmailStore.setState({ emailViewMode: 'selected' });
    render(<EmailView />);
    await screen.findByText('hydrated one');
    expect(screen.getByRole('alert').textContent).toBe('No messages returned for this thread. (+1 more)');
    expect(screen.getByRole('heading', { name: 'Gmail – ada' })).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'Outlook – bob' })).toBeNull();
    expect(core.calls('get_gmail_thread').map((a) => a.threadId).sort()).toEqual(['T-empty', 'T-ok']);
    // A disconnected account's thread is counted but never fetched.
    expect(core.calls('get_gmail_thread').some((a) => a.accountId === 'gone')).toBe(false);
  });

  it('unticking the last thread shows that nothing is selected', async () => {
    useCloudStore.setState({ activeAccount: { account_id: 'g1', email: '', provider: 'google' } });
    const core = gmailCore([g1]);
    core.answers.get_gmail_thread = () => ({ thread_id: 'T1', messages: [message('h1', 'T1', 'only one')] });
    select(['email-thread://google/g1/T1']);
    useEmailStore.setState({ emailViewMode: 'selected', selectedThreadIds: new Set(['T1']) });
    render(<EmailView />);
    await screen.findByText('only one');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Deselect thread for context' }));
    await screen.findByText('No selected emails');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import * as api from './api';
import { SHELL_UNAVAILABLE_MESSAGE, failureText } from './invoke';

type Sent = { cmd: string; args: unknown };

function fakeBridge(answer: (cmd: string) => Promise<unknown> = async () => null) {
  const sent: Sent[] = [];
  window.__VARNELITH__ = {
    invoke: (cmd, args) => {
      // What the shell receives is the JSON text of the arguments.
      sent.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      return answer(cmd);
    },
    transformCallback: () => 1,
    unregisterCallback: () => undefined,
  };
  return sent;
}

afterEach(() => {
  delete window.__VARNELITH__;
  vi.restoreAllMocks();
});

describe('argument objects as sent', () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ['build with summaries left out', () => api.varnelithProject('p1', undefined, false), 'varnelith_project', { projectId: 'p1', enableSummaries: false, forceFull: false }],
    ['a project without a root', () => api.createProject('Untitled'), 'create_project', { name: 'Untitled' }],
    ['accounts without a session', () => api.getConnectedAccounts(), 'get_connected_accounts', { sessionToken: null }],
    ['Microsoft sign-in by default', () => api.initiateMicrosoftOAuth(), 'initiate_microsoft_oauth', { promptConsent: false }],
    ['Microsoft sign-in with consent', () => api.initiateMicrosoftOAuth(true), 'initiate_microsoft_oauth', { promptConsent: true }],
    ['a search without a page', () => api.searchMicrosoftMessages('a', 'f', 'q'), 'search_microsoft_messages', { accountId: 'a', folderId: 'f', searchQuery: 'q', pageToken: null }],
    ['a listing without a page', () => api.listMicrosoftMessages('a', 'f'), 'list_microsoft_messages', { accountId: 'a', folderId: 'f' }],
    ['OneNote without a page', () => api.listMicrosoftOnenotePagesFlat('a'), 'list_microsoft_onenote_pages_flat', { accountId: 'a', pageToken: null }],
    ['path types', () => api.checkPathTypes(['/x']), 'check_path_types', { paths: ['/x'] }],
  ])('%s', async (_name, call, cmd, args) => {
    const sent = fakeBridge();
    await call();
    expect(sent).toEqual([{ cmd, args }]);
  });

  it('sends Google tokens under their own keys', async () => {
    const sent = fakeBridge();
    await api.storeGoogleOauthTokens({ accessToken: 'a', refreshToken: 'r', expiresIn: 60, scope: 's' });
    expect(sent[0].args).toEqual({ accessToken: 'a', refreshToken: 'r', expiresIn: 60, scope: 's' });
  });
});

describe('failures', () => {
  it('a command failure rejects with exactly the core text', async () => {
    fakeBridge(() => Promise.reject('Invalid or expired OAuth state'));
    await expect(api.consumeGoogleOauthPkceVerifier('s')).rejects.toBe('Invalid or expired OAuth state');
  });

  it('outside the desktop window every call fails with one clear error', async () => {
    await expect(api.listProjects()).rejects.toThrow(SHELL_UNAVAILABLE_MESSAGE);
  });

  it.each<[unknown, string]>([
    [new Error('boom'), 'boom'],
    ['text', 'text'],
    [{ message: 'm' }, 'm'],
    [42, '42'],
  ])('failureText(%j) is %s', (failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});

describe('Gmail threads as list items', () => {
  it('leaves out null fields, drops labels and keeps attachment shapes', () => {
    const items = api.gmailThreadWireToListMessages({
      thread_id: 't',
      messages: [
        {
          id: 'm1',
          thread_id: 't',
          snippet: null,
          subject: 'Hi',
          label_ids: ['INBOX'],
          attachments: [{ id: null, filename: 'a.pdf', mime_type: 'application/pdf', size: null }],
        },
      ],
    });
    expect(items).toEqual([
      { id: 'm1', thread_id: 't', subject: 'Hi', label_ids: [], attachments: [{ filename: 'a.pdf', mime_type: 'application/pdf' }] },
    ]);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PostHog } from 'posthog-js';
import {
  aliasAnalyticsUser,
  attachAnalyticsClientForTests,
  identifyAnalyticsUser,
  errorMessageForTracking,
  resetAnalyticsForTests,
  setAnalyticsVersion,
  sourceTypes,
  summarizeSelection,
  trackAppOpened,
  trackEvent,
} from './analytics';
import { scrubText } from './scrub';

function fakeClient() {
  const calls: unknown[][] = [];
  const client = {
    capture: (...a: unknown[]) => calls.push(['capture', ...a]),
    alias: (...a: unknown[]) => calls.push(['alias', ...a]),
    identify: (...a: unknown[]) => calls.push(['identify', ...a]),
  } as unknown as PostHog;
  return { client, calls };
}

afterEach(() => resetAnalyticsForTests());

describe('events', () => {
  it('nothing is sent while no client is loaded', () => {
    resetAnalyticsForTests(null);
    expect(() => trackEvent('x')).not.toThrow();
  });

  it('sends the common properties, the given ones winning', () => {
    const { client, calls } = fakeClient();
    resetAnalyticsForTests(client);
    setAnalyticsVersion(' 1.0.9 ');
    trackEvent('x', { app: 'other', n: 1 });
    expect(calls).toEqual([['capture', 'x', { app: 'other', environment: 'desktop', version: '1.0.9', n: 1 }]]);
  });

  it('app_opened goes out once in a page life', () => {
    const { client, calls } = fakeClient();
    resetAnalyticsForTests(client);
    trackAppOpened();
    trackAppOpened();
    expect(calls.filter((c) => c[1] === 'app_opened')).toHaveLength(1);
  });

  it('an alias asked for before the client loads waits, the later pair replacing the earlier', () => {
    resetAnalyticsForTests(null);
    aliasAnalyticsUser('u1', 'anon1');
    aliasAnalyticsUser('u2', 'anon2');
    aliasAnalyticsUser('same', 'same');
    const { client, calls } = fakeClient();
    attachAnalyticsClientForTests(client);
    identifyAnalyticsUser();
    expect(calls).toEqual([
      ['alias', 'u2', 'anon2'],
      ['identify', 'u2', { supabase_user_id: 'u2', is_anonymous: false }],
    ]);
  });
});

describe('error messages', () => {
  it.each([
    ['x'.repeat(500), 'x'.repeat(200) + '…'],
    ['   \n\t ', 'unknown'],
    ['a\n\n  b', 'a b'],
  ])('%j is tracked as %j', (message, tracked) => {
    expect(errorMessageForTracking(new Error(message))).toBe(tracked);
  });

  it.each([
    ['Failed to read C:\\Users\\me\\secret plan.docx', 'Failed to read [path] plan.docx'],
    ['Failed to open /home/me/mail/notes.md: denied', 'Failed to open [path] denied'],
    ['mail from ann.lee@example.org failed', 'mail from [email] failed'],
    ['Subject: Merger with Acme\nnext', 'Subject: [subject]\nnext'],
    ['GET https://x/cb?access_token=abc.def&state=1', 'GET https://x/cb?access_token=[redacted]&state=[redacted]'],
    ['Authorization: Bearer ya29.abc', 'Authorization: Bearer [redacted]'],
    ['Command nope not found', 'Command nope not found'],
  ])('%j leaves as %j', (text, scrubbed) => {
    expect(scrubText(text)).toBe(scrubbed);
  });
});

describe('the selection breakdown', () => {
  it('counts each kind of source once', () => {
    const paths = ['/home/me/folder', 'email-thread://google/acc/t1', 'web://s1', 'calibre://fp/1', 'https://x', 'gmail://acc/m', 'cloud://google/a/f', 'cloud://microsoft/a/f'];
    expect(summarizeSelection(paths)).toEqual({
      local_files: 1,
      google_drive_files: 1,
      onedrive_files: 1,
      email_threads: 1,
      email_messages: 1,
      online_sources: 1,
      ebooks: 1,
      total_items: 7,
    });
  });

  it.each([
    [['/a', 'email-thread://google/acc/t1'], ['files', 'email']],
    [['email-thread://google/acc/t1'], ['email']],
    [['/a'], ['files']],
    [[], ['files']],
  ])('source types of %j are %j', (paths, types) => {
    expect(sourceTypes(paths)).toEqual(types);
  });
});

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

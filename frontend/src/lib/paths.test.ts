import { describe, expect, it } from 'vitest';
import type { SourceDomain } from './paths';
import {
  buildOneNotePageUri,
  classifySourceDomain,
  commonAncestorFolder,
  groupThreadIdsByAccount,
  isDescendantPath,
  parseCloudUri,
  parseEmailThreadUri,
  remapUnderRoot,
  resolveHomePath,
  selectionHasDomain,
  toSelectionKey,
  toSelectionKeys,
} from './paths';

describe('selection keys', () => {
  it.each([
    ['C:\\Users\\me\\Docs\\', 'C:/Users/me/Docs'],
    ['cloud://google/acc//folder/x/', 'cloud://google/acc/folder/x'],
    ['/home/me//notes///', '/home/me/notes'],
    ['gmail-thread://acc/t1', 'email-thread://google/acc/t1'],
    ['gmail-thread://acc/', 'gmail-thread://acc'],
    ['gmail-thread://acc', 'gmail-thread://acc'],
    ['', ''],
  ])('%s becomes %s', (input, key) => {
    expect(toSelectionKey(input)).toBe(key);
  });

  it('keeps the first of each key, in order, without empty ones', () => {
    expect(toSelectionKeys(['/a/', '/b', '/a', '', '\\b\\'])).toEqual(['/a', '/b']);
  });
});

describe('the domain rule', () => {
  it.each([
    ['web://abc', 'knowledge_online', undefined],
    ['calibre://fp/12', 'knowledge_ebooks', undefined],
    ['epub://fp/ab', 'knowledge_ebooks', undefined],
    ['email-thread://google/acc/t1', 'email', 'acc'],
    ['email-thread://yahoo/acc/t1', 'ignored', undefined],
    ['gmail-thread://acc', 'email', undefined],
    ['gmail://acc/m1', 'email', 'acc'],
    ['cloud://microsoft/acc/item', 'files_workspace', 'acc'],
    ['C:\\Work', 'files_workspace', undefined],
    ['D:', 'files_workspace', undefined],
    ['/home/me', 'files_workspace', undefined],
    ['https://example.com/page', 'ignored', undefined],
    ['relative/path', 'files_workspace', undefined],
  ])('%s is %s', (input, domain, accountId) => {
    const d = classifySourceDomain(input);
    expect(d.domain).toBe(domain);
    expect(d.accountId).toBe(accountId);
  });
});

describe('a selection holding a domain', () => {
  const mixed = ['/home/me/a.txt', 'cloud://google/acc1/f1', 'email-thread://google/acc2/t1', 'calibre://fp/3', 'https://x.example/'];
  it.each<[string, { domain: SourceDomain; accountId?: string }, boolean]>([
    ['any file', { domain: 'files_workspace' }, true],
    ['the cloud account of a file', { domain: 'files_workspace', accountId: 'acc1' }, true],
    ['a mail account for files', { domain: 'files_workspace', accountId: 'acc2' }, false],
    ['the mail account', { domain: 'email', accountId: 'acc2' }, true],
    ['the cloud account for mail', { domain: 'email', accountId: 'acc1' }, false],
    ['e-books', { domain: 'knowledge_ebooks' }, true],
    ['web sources', { domain: 'knowledge_online' }, false],
    ['an account on a domain that has none', { domain: 'knowledge_ebooks', accountId: 'fp' }, false],
  ])('%s', (_, filter, expected) => {
    expect(selectionHasDomain(mixed, filter)).toBe(expected);
  });

  it('a list after a change answers for its own entries, asked again or not', () => {
    const before = ['/home/me/a.txt'];
    expect(selectionHasDomain(before, { domain: 'knowledge_online' })).toBe(false);
    const after = [...before, 'web://w1'];
    expect(selectionHasDomain(after, { domain: 'knowledge_online' })).toBe(true);
    expect(selectionHasDomain(before, { domain: 'knowledge_online' })).toBe(false);
    expect(selectionHasDomain(after.slice(0, 1), { domain: 'knowledge_online' })).toBe(false);
    expect(selectionHasDomain([], { domain: 'files_workspace' })).toBe(false);
  });
});

describe('identifiers', () => {
  it('parses e-mail thread and cloud identifiers and refuses others', () => {
    expect(parseEmailThreadUri('email-thread://microsoft/a/t/with/slash')).toEqual({
      provider: 'microsoft',
      accountId: 'a',
      threadId: 't/with/slash',
    });
    expect(parseEmailThreadUri('email-thread://google//t')).toBeNull();
    expect(parseEmailThreadUri('email-thread://google/a/')).toBeNull();
    expect(parseCloudUri('gdrive://acc/file')).toEqual({ provider: 'google', accountId: 'acc', folderId: 'file' });
    expect(parseCloudUri('cloud://dropbox/acc/x')).toBeNull();
    expect(buildOneNotePageUri('acc', '1-a/b!')).toBe('cloud://microsoft/acc/onenote/1-a%2Fb!');
  });

  it('groups thread ids by account, upgrading legacy texts', () => {
    const groups = groupThreadIdsByAccount(['email-thread://google/a/1', 'gmail-thread://a/2', 'email-thread://microsoft/b/3', '/x']);
    expect([...groups.keys()]).toEqual(['a', 'b']);
    expect([...groups.get('a')!]).toEqual(['1', '2']);
  });
});

describe('path comparison and relinking', () => {
  it.each([
    ['~/docs/', '/home/me/', '/home/me/docs'],
    ['~', '/home/me', '/home/me'],
    ['/', undefined, '/'],
  ])('resolveHomePath(%s, %s) is %s', (text, home, out) => {
    expect(resolveHomePath(text, home)).toBe(out);
  });

  it.each([
    ['/a/b', '/a', true],
    ['/a', '/a/', false],
    ['/ab', '/a', false],
    ['cloud://google/a/b', 'cloud://google/a', false],
    ['', '/a', false],
  ])('isDescendantPath(%s, %s) is %s', (child, parent, out) => {
    expect(isDescendantPath(child, parent)).toBe(out);
  });

  it.each([
    [['/home/me/work/a.txt'], '/home/me/work'],
    [['/top/a.txt'], undefined],
    [['/home/me/w/a', '/home/me/w/b/c'], '/home/me/w'],
    [['/a/x', '/b/y'], undefined],
    [['cloud://google/a/b'], undefined],
  ])('the common ancestor of %j is %s', (paths, out) => {
    expect(commonAncestorFolder(paths)).toBe(out);
  });

  it.each([
    ['/old/a/b', '/old', '/new', '/new/a/b'],
    ['/old', '/old/', '/new', '/new'],
    ['/older/a', '/old', '/new', undefined],
    ['web://x', '/old', '/new', undefined],
  ])('remapUnderRoot(%s, %s, %s) is %s', (p, o, n, out) => {
    expect(remapUnderRoot(p, o, n)).toBe(out);
  });
});

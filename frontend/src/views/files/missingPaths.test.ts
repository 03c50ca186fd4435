import { describe, expect, it } from 'vitest';
import { localBrowserItem } from '../../lib/fileSupport';
import { missingByColumn } from './missingPaths';

const entry = (path: string, isDir = true) => localBrowserItem({ path, name: path.split('/').pop()!, is_dir: isDir } as never);
const columns = [
  { path: '/home/u', entries: [entry('/home/u/docs'), entry('/home/u/notes.txt', false)] },
  { path: '/home/u/docs', entries: [] },
];

describe('selected paths missing from their folder', () => {
  it.each<[string, string[], string | null, string | null, string[][]]>([
    ['a deleted folder shows in its parent column', ['/home/u/gone', '/home/u/docs'], null, null, [['/home/u/gone'], []]],
    ['a path deeper down shows only in its own folder', ['/home/u/docs/old/a.txt', '/home/u/docs/b.txt'], null, null, [[], ['/home/u/docs/b.txt']]],
    ['"~" is the home folder', ['~/gone'], null, null, [['/home/u/gone'], []]],
    ['a folder still loading shows none', ['/home/u/docs/b.txt'], '/home/u/docs', null, [[], []]],
    ['an empty column whose listing failed shows none', ['/home/u/docs/b.txt'], null, 'Directory does not exist', [[], []]],
    ['web and mail items are not paths', ['web://1', 'email-thread://google/a/t'], null, null, []],
  ])('%s', (_what, selected, loading, error, expected) => {
    expect(missingByColumn(columns, selected, '/home/u', loading, error)).toEqual(expected);
  });
});

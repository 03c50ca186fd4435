import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { fakeCore } from '../testing/fakeCore';
import {
  clearCloudListingCache,
  collectCloudFolderFiles,
  getCachedCloudListing,
  invalidateCloudListingCache,
  listCloudFolderAll,
  listCloudFolderPage,
  setCachedCloudListing,
} from './cloudListing';
import { loadCore } from './invoke';

const FOLDER = 'application/vnd.google-apps.folder';
const file = (id: string, name: string, mime = 'text/plain') => ({ id, name, mime_type: mime });

beforeAll(async () => {
  await loadCore();
});
afterEach(() => {
  delete window.__VARNELITH__;
  clearCloudListingCache();
});

describe('listing cloud folders', () => {
  it('pages through a folder while the answer carries a next token', async () => {
    const core = fakeCore({
      list_drive_files: (a) =>
        a.pageToken === null ? { files: [file('1', 'a.txt')], next_page_token: 't2' } : { files: [file('2', 'b.txt')] },
    });
    const files = await listCloudFolderAll({ provider: 'google', account_id: 'g' }, 'root');
    expect(files.map((f) => f.id)).toEqual(['1', '2']);
    expect(core.calls('list_drive_files')).toEqual([
      { accountId: 'g', folderId: 'root', pageToken: null },
      { accountId: 'g', folderId: 'root', pageToken: 't2' },
    ]);
  });

  it('refuses a provider it cannot browse', async () => {
    fakeCore({});
    await expect(listCloudFolderPage({ provider: 'dropbox' as never, account_id: 'x' }, 'root')).rejects.toThrow(
      'Cloud browsing is not implemented for provider: dropbox',
    );
  });

  it('walks a subtree: supported files only, each counted under every folder above it', async () => {
    const tree: Record<string, ReturnType<typeof file>[]> = {
      top: [file('sub', 'Sub', FOLDER), file('a', 'a.pdf'), file('pic', 'pic.png')],
      sub: [file('b', 'b.docx'), file('empty', 'Empty', FOLDER)],
      empty: [],
    };
    fakeCore({ list_drive_files: (a) => ({ files: tree[a.folderId as string] }) });
    const walked = await collectCloudFolderFiles({ provider: 'google', account_id: 'g' }, 'top');
    expect(walked.uris.sort()).toEqual(['cloud://google/g/a', 'cloud://google/g/b']);
    expect([...walked.folderSubtreeSupportedFiles.get('cloud://google/g/top')!].sort()).toEqual([
      'cloud://google/g/a',
      'cloud://google/g/b',
    ]);
    expect([...walked.folderSubtreeSupportedFiles.get('cloud://google/g/sub')!]).toEqual(['cloud://google/g/b']);
    expect(walked.folderSubtreeSupportedFiles.has('cloud://google/g/empty')).toBe(false);
  });

  it('drops cached pages by prefix only', () => {
    setCachedCloudListing('google:a:root', { files: [] });
    setCachedCloudListing('google:ab:root', { files: [] });
    invalidateCloudListingCache('google:a:');
    expect(getCachedCloudListing('google:a:root')).toBeUndefined();
    expect(getCachedCloudListing('google:ab:root')).toBeDefined();
  });
});

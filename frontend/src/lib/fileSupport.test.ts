import { describe, expect, it } from 'vitest';
import { cloudBrowserItem, cloudExtension, isSupportedFile, localBrowserItem, type SupportInput } from './fileSupport';

describe('which files can be selected', () => {
  it.each<[string, SupportInput, boolean]>([
    ['an upper-case PDF', { name: 'Report.PDF', extension: 'PDF', provider: 'local' }, true],
    ['a picture', { name: 'photo.JPG', extension: 'JPG', provider: 'local' }, false],
    ['the Finder file', { name: '.DS_Store', provider: 'local' }, false],
    ['a compressed archive', { name: 'archive.tar.gz', extension: 'gz', provider: 'local' }, false],
    ['slides from OneDrive', { name: 'slides.pptx', extension: 'pptx', provider: 'microsoft' }, true],
    ['slides on disk', { name: 'slides.pptx', extension: 'pptx', provider: 'local' }, false],
    ['slides from Drive', { name: 'slides.pptx', extension: 'pptx', provider: 'google' }, false],
    ['a Google document', { name: 'Plan', mimeType: ' Application/vnd.google-apps.document ', provider: 'google' }, true],
    ['a Google drawing', { name: 'Sketch', mimeType: 'application/vnd.google-apps.drawing', provider: 'google' }, false],
    ['a name without a dot', { name: 'README', provider: 'local' }, false],
    ['an extension given without its dot', { name: 'notes', extension: 'md', provider: 'local' }, true],
    ['a name test falling back to the path', { name: 'x', path: '/home/a/notes.txt', provider: 'local' }, true],
    ['a never-supported name by its whole text', { name: 'thing.zip', provider: 'local' }, false],
  ])('%s', (_what, input, supported) => {
    expect(isSupportedFile(input)).toBe(supported);
  });

  it('takes a cloud extension only after a dot that is neither first nor last', () => {
    expect([cloudExtension('Budget.XLSX'), cloudExtension('.env'), cloudExtension('name.'), cloudExtension('plain')]).toEqual([
      'xlsx',
      undefined,
      undefined,
      undefined,
    ]);
  });

  it('builds rows from local and cloud entries; folders are always selectable', () => {
    const folder = localBrowserItem({ path: '/h/pics', name: 'pics.png', is_dir: true, is_file: false, extension: 'png' });
    expect(folder).toMatchObject({ id: '/h/pics', isFolder: true, isSupported: true, provider: 'local' });
    const drive = cloudBrowserItem({ id: 'f1', name: 'Deck.pptx', mime_type: 'application/x' }, 'microsoft', 'acc');
    expect(drive).toMatchObject({ path: 'cloud://microsoft/acc/f1', isFolder: false, isSupported: true });
    expect(drive.metadata.extension).toBe('pptx');
    const cloudFolder = cloudBrowserItem({ id: 'd', name: 'a.b', mime_type: 'application/vnd.google-apps.folder' }, 'google', 'g');
    expect(cloudFolder).toMatchObject({ isFolder: true, isSupported: true });
    expect(cloudFolder.metadata.extension).toBeUndefined();
  });
});

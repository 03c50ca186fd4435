import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearCloudListingCache } from '../lib/cloudListing';
import { loadCore } from '../lib/invoke';
import { initialCloudState, useCloudStore } from '../stores/cloudStore';
import { useProjectStore } from '../stores/projectStore';
import { fakeCore, type FakeCore } from '../testing/fakeCore';
import { ColumnBrowser, countRule, localFolderState, useSelectAllInDirectoryWithWarn } from './FilesColumnBrowser';
import { clampSidebar, shortcutLabel } from './FilesView';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

const initialProject = useProjectStore.getState();
const FOLDER = 'application/vnd.google-apps.folder';
const google = { account_id: 'g', email: 'a@x.test', provider: 'google' as const };
const uri = (id: string) => `cloud://google/g/${id}`;

beforeAll(async () => {
  await loadCore();
  Element.prototype.scrollTo = () => undefined;
});
beforeEach(() => {
  useProjectStore.setState(initialProject, true);
  useCloudStore.setState({ ...initialCloudState(), connectedAccounts: [google], accountsResolved: true });
  clearCloudListingCache();
});
afterEach(() => {
  cleanup();
  delete window.__VARNELITH__;
});

// A project whose saved selection the store mirrors from `update_project`.
function projectCore(extra: Parameters<typeof fakeCore>[0] = {}): FakeCore {
  useProjectStore.setState({ currentProject: { project_id: 'p', project_name: 'P', selected_paths: [] } });
  return fakeCore({
    update_project: (a) => ({ project_id: 'p', project_name: 'P', ...(a.updates as object) }),
    ...extra,
  });
}

describe('folder selection states', () => {
  it.each<[string, string[], string[], string]>([
    ['the folder itself selected', ['/h/docs'], [], 'full'],
    ['a file inside selected', ['/h/docs/a.txt'], [], 'partial'],
    ['a file inside taken out', ['/h/docs', '/h/docs/a.txt'], ['/h/docs/b.txt'], 'partial'],
    ['a sibling with a common prefix', ['/h/docs-old'], [], 'none'],
  ])('%s', (_what, selected, excluded, state) => {
    expect(localFolderState('/h/docs', selected, excluded, '/h')).toBe(state);
  });

  it('expands ~ in the folder before comparing', () => {
    expect(localFolderState('~/docs', ['/h/docs'], [], '/h')).toBe('full');
  });

  it('counts a cloud folder by how many of its files are selected', () => {
    const selected = new Set([uri('a')]);
    expect([countRule([], selected), countRule([uri('b')], selected), countRule([uri('a'), uri('b')], selected), countRule([uri('a')], selected)]).toEqual(
      ['none', 'none', 'partial', 'full'],
    );
  });

  it('clamps the sidebar and names a shortcut by its label or its last segment', () => {
    expect([clampSidebar(100), clampSidebar(200), clampSidebar(400)]).toEqual([140, 200, 320]);
    expect(shortcutLabel({ id: '1', path: 'C:\\Users\\ada\\Notes\\', type: 'local', label: '  ' })).toBe('Notes');
    expect(shortcutLabel({ id: '1', path: '/', type: 'local', label: '' })).toBe('/');
  });
});

function LargeFolderProbe({ path }: { path: string }) {
  const { selectAllInDirectoryWithWarn, largeFolderModal } = useSelectAllInDirectoryWithWarn();
  return (
    <>
      <button onClick={() => void selectAllInDirectoryWithWarn(path)}>tick</button>
      {largeFolderModal}
    </>
  );
}

describe('selecting a large local folder', () => {
  it.each<[string, Record<string, unknown>, string | null]>([
    ['at the threshold', { supported_count: 500, supported_truncated: false, warn_threshold: 500 }, null],
    ['one over', { supported_count: 501, supported_truncated: false, warn_threshold: 500 }, 'It would add 501 files that Varnelith can convert.'],
    ['4,500 counted', { supported_count: 4500, supported_truncated: false, warn_threshold: 500 }, 'It would add 4,500 files that Varnelith can convert.'],
    ['a truncated count', { supported_count: 10, supported_truncated: true, warn_threshold: 500 }, 'It would add over 500 files that Varnelith can convert.'],
    ['a count stopped at 5,000', { supported_count: 5000, supported_truncated: true, warn_threshold: 500 }, 'It would add over 5,000 files that Varnelith can convert.'],
  ])('%s: %s', async (_what, preview, text) => {
    const asks = text !== null;
    const core = projectCore({
      count_directory_selection_preview: () => preview,
      read_directory_tree: () => ({ path: '/d', name: 'd', children: [] }),
    });
    render(<LargeFolderProbe path="/d" />);
    fireEvent.click(screen.getByText('tick'));
    if (asks) {
      await screen.findByText('This folder is large');
      expect(screen.getByText(text)).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      await waitFor(() => expect(screen.queryByText('This folder is large')).toBeNull());
      expect(core.calls('read_directory_tree')).toEqual([]);
      fireEvent.click(screen.getByText('tick'));
      fireEvent.click(await screen.findByRole('button', { name: 'Select anyway' }));
    }
    await waitFor(() => expect(useProjectStore.getState().selectedPaths).toEqual(['/d']));
    expect(core.calls('count_directory_selection_preview')[0]).toEqual({ rootPath: '/d', convertMarkdownSources: true });
  });

  it('selects at once when the preview fails', async () => {
    projectCore({
      count_directory_selection_preview: () => Promise.reject('Failed to count directory selection preview: gone'),
      read_directory_tree: () => ({ path: '/d', name: 'd', children: [{ path: '/d/a.txt', name: 'a.txt' }] }),
    });
    render(<LargeFolderProbe path="/d" />);
    fireEvent.click(screen.getByText('tick'));
    await waitFor(() => expect(useProjectStore.getState().selectedPaths).toEqual(['/d', '/d/a.txt']));
  });
});

describe('the column browser on a Drive', () => {
  const tree: Record<string, { id: string; name: string; mime_type: string }[]> = {
    root: [
      { id: 'reports', name: 'Reports', mime_type: FOLDER },
      { id: 'other', name: 'Other', mime_type: FOLDER },
      { id: 'empty', name: 'Empty', mime_type: FOLDER },
      { id: 'pics', name: 'Pics', mime_type: FOLDER },
    ],
    reports: [
      { id: 'q1', name: 'Q1.pdf', mime_type: 'application/pdf' },
      { id: 'q2', name: 'Q2.pdf', mime_type: 'application/pdf' },
    ],
    other: [{ id: 'o', name: 'o.txt', mime_type: 'text/plain' }],
    empty: [],
    pics: [{ id: 'p', name: 'p.png', mime_type: 'image/png' }],
  };

  it('ticks a partly selected folder to full, unticks exactly its files, and leaves empty folders alone', async () => {
    const core = projectCore({ list_drive_files: (a) => ({ files: tree[a.folderId as string] }) });
    useProjectStore.setState({ selectedPaths: [uri('q1'), '/h/keep.txt'], selectedPathsSet: new Set([uri('q1'), '/h/keep.txt']) });
    render(<ColumnBrowser rootPath={uri('root')} source="drive" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Reports, folder', exact: true } as never));
    await screen.findByRole('button', { name: 'Q2.pdf, not selected' });
    screen.getByRole('button', { name: 'Reports, partially selected' });
    fireEvent.click(screen.getByRole('button', { name: 'Reports, partially selected' }));
    await screen.findByRole('button', { name: 'Reports, selected' });
    expect(useProjectStore.getState().selectedPaths).toEqual([uri('q1'), '/h/keep.txt', uri('q2')]);
    fireEvent.click(screen.getByRole('button', { name: 'Reports, selected' }));
    await screen.findByRole('button', { name: 'Reports, not selected' });
    expect(useProjectStore.getState().selectedPaths).toEqual(['/h/keep.txt']);
    const updatesBefore = core.calls('update_project').length;
    fireEvent.click(screen.getByRole('button', { name: 'Empty, not selected' }));
    fireEvent.click(screen.getByRole('button', { name: 'Pics, not selected' }));
    await screen.findByRole('button', { name: 'Pics, not selected' });
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(core.calls('update_project').length).toBe(updatesBefore);
  });

  it('ignores a second cloud tick while the first walk runs', async () => {
    let release: () => void = () => undefined;
    const held = new Promise<void>((r) => (release = r));
    const core = projectCore({
      list_drive_files: async (a) => {
        if (a.folderId === 'reports') await held;
        return { files: tree[a.folderId as string] };
      },
    });
    render(<ColumnBrowser rootPath={uri('root')} source="drive" />);
    fireEvent.click(await screen.findByRole('button', { name: 'Reports, not selected' }));
    await screen.findByRole('button', { name: 'Reports, loading selection' });
    fireEvent.click(screen.getByRole('button', { name: 'Other, not selected' }));
    release();
    await screen.findByRole('button', { name: 'Reports, selected' });
    expect(useProjectStore.getState().selectedPaths).toEqual([uri('q1'), uri('q2')]);
    expect(core.calls('list_drive_files').some((a) => a.folderId === 'other')).toBe(false);
  });

  it('shows the listing failure above the columns, and a location without an account', async () => {
    fakeCore({ list_drive_files: () => Promise.reject('Drive API error 500') });
    const { unmount } = render(<ColumnBrowser rootPath={uri('root')} source="drive" />);
    await screen.findByText('Files could not be loaded');
    screen.getByText('Drive API error 500');
    unmount();
    render(<ColumnBrowser rootPath="cloud://microsoft/nobody/root" source="drive" />);
    await screen.findByText(
      'Cloud folder could not be loaded: no connected microsoft account matches this location. Reconnect the account and try again.',
    );
  });
});

describe('the column browser on a local folder', () => {
  it('unticking a file of a selected folder excludes it, and ticking it again lifts the exclusion', async () => {
    const core = projectCore({
      list_directory_contents: () => [
        { path: '/h/a.txt', name: 'a.txt', is_file: true, is_dir: false, extension: 'txt' },
        { path: '/h/b.png', name: 'b.png', is_file: true, is_dir: false, extension: 'png' },
      ],
    });
    useProjectStore.setState({ selectedPaths: ['/h', '/h/a.txt'], selectedPathsSet: new Set(['/h', '/h/a.txt']) });
    render(<ColumnBrowser rootPath="/h" homeDir="/h" source="local" />);
    fireEvent.click(await screen.findByRole('button', { name: 'a.txt, selected' }));
    await screen.findByRole('button', { name: 'a.txt, not selected' });
    expect(core.calls('update_project').at(-1)).toEqual({
      projectId: 'p',
      updates: { selected_paths: ['/h'], excluded_paths: ['/h/a.txt'] },
    });
    fireEvent.click(screen.getByRole('button', { name: 'a.txt, not selected' }));
    await screen.findByRole('button', { name: 'a.txt, selected' });
    expect(core.calls('update_project').at(-1)).toEqual({
      projectId: 'p',
      updates: { selected_paths: ['/h', '/h/a.txt'], excluded_paths: [] },
    });
    // An unsupported row opens its note instead of selecting.
    fireEvent.click(screen.getByRole('button', { name: 'b.png, unsupported file type' }));
    screen.getByText('This file type is not currently supported for conversion.');
  });
});

describe('the column browser when the window regains focus', () => {
  it('lists the open folders again: a deleted folder goes with the columns it opened, a new file shows', async () => {
    let home = [
      { path: '/h/old', name: 'old', is_file: false, is_dir: true },
      { path: '/h/a.txt', name: 'a.txt', is_file: true, is_dir: false, extension: 'txt' },
    ];
    projectCore({
      list_directory_contents: (a) =>
        a.dirPath === '/h' ? home : [{ path: '/h/old/in.txt', name: 'in.txt', is_file: true, is_dir: false, extension: 'txt' }],
    });
    render(<ColumnBrowser rootPath="/h" homeDir="/h" source="local" />);
    fireEvent.click(await screen.findByRole('button', { name: 'old, folder' }));
    await screen.findByRole('button', { name: 'in.txt, not selected' });
    home = [
      { path: '/h/a.txt', name: 'a.txt', is_file: true, is_dir: false, extension: 'txt' },
      { path: '/h/new.txt', name: 'new.txt', is_file: true, is_dir: false, extension: 'txt' },
    ];
    window.dispatchEvent(new Event('focus'));
    await screen.findByRole('button', { name: 'new.txt, not selected' });
    expect(screen.queryByRole('button', { name: 'old, folder' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'in.txt, not selected' })).toBeNull();
  });
});

describe('the Files & Folders destinations', () => {
  it('adds a shortcut once however its path is written, and removing the active one goes back to Local', async () => {
    const { useShortcutStore } = await import('../stores/shortcutStore');
    const { FilesView } = await import('./FilesView');
    useShortcutStore.setState({ shortcuts: [{ id: 's1', path: '/h/notes', type: 'local', label: '' }] });
    const picks = ['/h/notes/', '/h/work'];
    const core = fakeCore({
      get_home_directory: () => Promise.reject('Could not determine home directory'),
      get_connected_accounts: () => [],
      'plugin:dialog|open': () => picks.shift() ?? null,
      set_global_shortcuts: (a) => a.list,
      list_directory_contents: () => [],
    });
    render(<FilesView />);
    await screen.findByText('Select a local folder or shortcut to browse files.');
    const add = screen.getByRole('button', { name: 'shortcut' });
    fireEvent.click(add);
    await waitFor(() => expect(core.calls('plugin:dialog|open')).toHaveLength(1));
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(core.calls('set_global_shortcuts')).toEqual([]);
    expect(core.calls('plugin:dialog|open')[0]).toMatchObject({ directory: true, multiple: false, title: 'Select folder to add as shortcut' });
    fireEvent.click(add);
    await screen.findByRole('button', { name: 'work' });
    expect(core.calls('set_global_shortcuts')[0].list).toEqual([
      { id: 's1', path: '/h/notes', type: 'local', label: '' },
      expect.objectContaining({ path: '/h/work', type: 'local', label: 'work' }),
    ]);
    await waitFor(() => expect(screen.getByRole('button', { name: 'work' }).getAttribute('aria-current')).toBe('true'));
    const options = screen.getAllByRole('button', { name: 'Shortcut options' });
    fireEvent.click(options[1]);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Remove' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'work' })).toBeNull());
    // The destination goes back to Local in its own update, which a loaded machine may show later.
    await waitFor(() => expect(screen.getByRole('button', { name: /^Local/ }).getAttribute('aria-current')).toBe('true'));
  });
});

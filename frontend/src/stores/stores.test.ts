import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from './projectStore';
import { freshProgress, useUiStore } from './uiStore';
import { fakeCore as sharedFakeCore } from '../testing/fakeCore';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

// The commands the page sent to a core that answers from a table.
const fakeCore = (answers: Parameters<typeof sharedFakeCore>[0]) => sharedFakeCore(answers).sent;

const initialUi = useUiStore.getState();
const initialProjects = useProjectStore.getState();
beforeEach(() => {
  useUiStore.setState(initialUi, true);
  useProjectStore.setState(initialProjects, true);
});
afterEach(() => {
  delete window.__VARNELITH__;
});

describe('the progress record', () => {
  it.each([
    [140, 100],
    [-5, 15],
    [45, 50],
  ])('setPercent(%i) inside the processing stage stores %i', (value, stored) => {
    useUiStore.getState().setStage('processing', 'Processing');
    useUiStore.getState().setPercent(value);
    expect(useUiStore.getState().varnelithProgress?.percent).toBe(stored);
  });

  it('every change is a new record, and a reset gives a fresh one', () => {
    const ui = useUiStore.getState();
    ui.setStage('scanning', 'Scanning');
    const first = useUiStore.getState().varnelithProgress;
    ui.addUnsupportedFile({ fileName: 'a.bin', fileType: 'bin', reason: 'unknown' });
    const second = useUiStore.getState().varnelithProgress;
    expect(second).not.toBe(first);
    expect(first?.unsupportedFiles).toEqual([]);
    ui.setStage('checking');
    expect(useUiStore.getState().varnelithProgress?.stageMessage).toBeNull();
    ui.resetProgress();
    expect(useUiStore.getState().varnelithProgress).toEqual(freshProgress());
  });
});

describe('the beta-feedback log', () => {
  it('keeps the last 20 entries and shortens long texts', () => {
    const ui = useUiStore.getState();
    for (let i = 1; i <= 21; i++) ui.pushBetaFeedbackLog({ message: `m${i}`, source: 'test' });
    const log = useUiStore.getState().betaFeedbackLog;
    expect(log).toHaveLength(20);
    expect(log[0].message).toBe('m2');
    ui.pushBetaFeedbackLog({ message: ` ${'x'.repeat(600)} `, source: 'test' });
    expect(useUiStore.getState().betaFeedbackLog.at(-1)?.message).toBe('x'.repeat(497) + '...');
  });

  it.each([
    [{ title: 'Conversion Failed', message: 'disk full' }, 'Conversion Failed — disk full'],
    [{ title: 'T', message: 'M', details: '' }, 'T — M'],
    [{ title: 'T', message: 'M', details: 'D' }, 'T — M — D'],
  ])('setError(%j) logs %j from the interface', (record, text) => {
    useUiStore.getState().setError(record);
    const last = useUiStore.getState().betaFeedbackLog.at(-1);
    expect(last).toMatchObject({ message: text, source: 'ui' });
    expect(useUiStore.getState().error).toEqual(record);
  });

  it('collapsing is cleared when the panel is expanded', () => {
    const ui = useUiStore.getState();
    ui.setProjectsPanelCollapsing(true);
    ui.setProjectsPanelCollapsed(true);
    ui.setProjectsPanelCollapsed(false);
    expect(useUiStore.getState()).toMatchObject({ isProjectsPanelCollapsed: false, isProjectsPanelCollapsing: false });
  });
});

const summary = (over: Record<string, unknown> = {}) => ({
  project_id: 'p1',
  project_name: 'One',
  selected_paths: [],
  excluded_paths: [],
  last_synced_paths: [],
  varnelith_status: 'not_started',
  ...over,
});

describe('the project store', () => {
  it('switchProject stores the canonical selection and saves it when more than separators differ', async () => {
    let stored = summary({ selected_paths: ['gmail-thread://acc/t1', 'C:\\Work\\A\\', 'C:/Work/A'] });
    const sent = fakeCore({
      load_project_summary: () => stored,
      update_project: ({ updates }) => {
        stored = { ...stored, ...(updates as object) };
        return stored;
      },
    });
    await useProjectStore.getState().switchProject('p1');
    const s = useProjectStore.getState();
    const keys = ['email-thread://google/acc/t1', 'C:/Work/A'];
    expect(s.selectedPaths).toEqual(keys);
    expect(s.selectionPersistedVersion).toBe(1);
    expect(sent.filter(([c]) => c === 'update_project')).toEqual([
      ['update_project', { projectId: 'p1', updates: { selected_paths: keys } }],
    ]);
  });

  it('switchProject saves nothing when only separators and trailing slashes differ', async () => {
    const sent = fakeCore({ load_project_summary: () => summary({ selected_paths: ['C:\\Work\\A\\'] }) });
    await useProjectStore.getState().switchProject('p1');
    expect(useProjectStore.getState().selectedPaths).toEqual(['C:/Work/A']);
    expect(sent.map(([c]) => c)).toEqual(['load_project_summary']);
  });

  it('a finished build without stored synced paths counts the selection as synced', async () => {
    fakeCore({
      load_project_summary: () =>
        summary({ selected_paths: ['/a'], varnelith_status: 'complete', last_processed_at: '2026-01-01T00:00:00Z' }),
      update_project: ({ updates }) => summary(updates as Record<string, unknown>),
    });
    await useProjectStore.getState().switchProject('p1');
    expect(useProjectStore.getState().lastSyncedPaths).toEqual(['/a']);
  });

  it('addPath of a folder already selected without its slash changes and saves nothing', async () => {
    const sent = fakeCore({ load_project_summary: () => summary({ selected_paths: ['/home/me/docs'] }) });
    await useProjectStore.getState().switchProject('p1');
    sent.length = 0;
    await useProjectStore.getState().addPath('/home/me/docs/');
    expect(sent).toEqual([]);
    expect(useProjectStore.getState().selectionPersistedVersion).toBe(1);
  });

  it('togglePath saves the whole list and raises the version, also after a failed save', async () => {
    fakeCore({ load_project_summary: () => summary() });
    await useProjectStore.getState().switchProject('p1');
    await useProjectStore.getState().togglePath('/x/');
    const s = useProjectStore.getState();
    expect(s.selectedPaths).toEqual(['/x']);
    expect(s.selectedPathsSet.has('/x')).toBe(true);
    expect(s.selectionPersistedVersion).toBe(2);
  });

  it('the answer of an earlier save does not bring back a selection changed since', async () => {
    const held: Array<() => void> = [];
    const sent = fakeCore({
      load_project_summary: () => summary(),
      update_project: ({ updates }) =>
        new Promise((resolve) => held.push(() => resolve(summary({ ...(updates as object), project_name: 'Saved' })))),
    });
    await useProjectStore.getState().switchProject('p1');
    const tick = useProjectStore.getState().setSelectedPaths(['/big', '/big/a.md'], { excluded_paths: ['/big/x'] });
    const untick = useProjectStore.getState().setSelectedPaths([], { excluded_paths: [] });
    expect(useProjectStore.getState().selectedPaths).toEqual([]);
    await vi.waitFor(() => expect(held.length).toBe(2));
    held[0]();
    await tick;
    let s = useProjectStore.getState();
    expect(s.selectedPaths).toEqual([]);
    expect(s.selectedPathsSet.size).toBe(0);
    expect(s.excludedPaths).toEqual([]);
    // The rest of the answer is taken.
    expect(s.currentProject?.project_name).toBe('Saved');
    held[1]();
    await untick;
    s = useProjectStore.getState();
    expect(s.selectedPaths).toEqual([]);
    expect(s.selectionPersistedVersion).toBe(3);
    expect(sent.filter(([c]) => c === 'update_project').map(([, a]) => (a.updates as { selected_paths: string[] }).selected_paths)).toEqual([
      ['/big', '/big/a.md'],
      [],
    ]);
  });

  it('a save whose answer comes back first applies the selection it saved', async () => {
    fakeCore({
      load_project_summary: () => summary(),
      update_project: ({ updates }) => summary({ ...(updates as object), selected_paths: ['/stored/as/the/core/keeps/it/'] }),
    });
    await useProjectStore.getState().switchProject('p1');
    await useProjectStore.getState().setSelectedPaths(['/stored/as/the/core/keeps/it']);
    expect(useProjectStore.getState().selectedPaths).toEqual(['/stored/as/the/core/keeps/it']);
  });

  it('updateProject without a current project fails', async () => {
    await expect(useProjectStore.getState().updateProject({ project_name: 'x' })).rejects.toBe('No project selected');
  });

  it('selectAllInDirectory skips hidden subtrees and drops the folder from the exclusions', async () => {
    const sent = fakeCore({
      load_project_summary: () => summary({ excluded_paths: ['/d', '/d/keep-excluded'] }),
      read_directory_tree: () => ({
        path: '/d/',
        name: 'd',
        children: [
          { path: '/d/a.txt', name: 'a.txt' },
          { path: '/d/.git', name: '.git', children: [{ path: '/d/.git/x', name: 'x' }] },
          { path: '/d/sub', name: 'sub', children: [{ path: '/d/sub/b.md', name: 'b.md' }] },
        ],
      }),
      update_project: ({ updates }) => summary(updates as Record<string, unknown>),
    });
    await useProjectStore.getState().switchProject('p1');
    await useProjectStore.getState().selectAllInDirectory('/d');
    const s = useProjectStore.getState();
    expect(s.selectedPaths).toEqual(['/d', '/d/a.txt', '/d/sub', '/d/sub/b.md']);
    expect(s.excludedPaths).toEqual(['/d/keep-excluded']);
    const saved = sent.find(([c]) => c === 'update_project')?.[1];
    expect(saved).toEqual({
      projectId: 'p1',
      updates: { selected_paths: ['/d', '/d/a.txt', '/d/sub', '/d/sub/b.md'], excluded_paths: ['/d/keep-excluded'] },
    });
  });

  it('relinking moves local paths that exist under the new root and keeps identifiers', async () => {
    const record = summary({
      project_root_path: '/old/root',
      selected_paths: ['/old/root/a', '/old/root/gone', 'email-thread://google/acc/t1'],
      last_synced_paths: ['/old/root/a'],
    });
    const sent = fakeCore({
      load_project_summary: () => record,
      load_project: () => record,
      check_path_types: ({ paths }) =>
        (paths as string[]).map((p) => ({ path: p, is_file: p === '/new/root/a', is_dir: false })),
      update_project: ({ updates }) => ({ ...record, ...(updates as object) }),
      set_global_shortcuts: ({ list }) => list,
    });
    await useProjectStore.getState().switchProject('p1');
    await useProjectStore.getState().relinkProjectRoot('p1', '/new/root/');
    const update = sent.filter(([c]) => c === 'update_project').at(-1)?.[1].updates as Record<string, unknown>;
    expect(update).toMatchObject({
      project_root_path: '/new/root',
      project_root_type: 'folder',
      selected_paths: ['/new/root/a', 'email-thread://google/acc/t1'],
      last_synced_paths: ['/new/root/a'],
    });
    expect(useProjectStore.getState().selectedPaths).toEqual(['/new/root/a', 'email-thread://google/acc/t1']);
  });
});

import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadCore } from '../lib/invoke';
import { useProjectStore } from '../stores/projectStore';
import { useUiStore } from '../stores/uiStore';
import { fakeCore } from '../testing/fakeCore';
import { IDLE_CHECK_MS, SUMMARY_SCAN_DELAY_MS, useWorkspaceSummaryScan, WorkspaceSummaryScanProvider, type WorkspaceSummaryScan } from './summaryScan';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

const scanOf = (n: number) => ({
  supported_files: n,
  unsupported_files: 0,
  total_items_to_convert: n,
  knowledge_count: 0,
  email_thread_count: 0,
});

let seen: WorkspaceSummaryScan;
function Reader() {
  seen = useWorkspaceSummaryScan();
  return null;
}

const initial = useProjectStore.getState();
const openProject = (id: string, selected: string[], version = 1) =>
  act(() =>
    useProjectStore.setState({
      currentProject: { project_id: id, project_name: id, selected_paths: selected },
      selectedPaths: selected,
      selectionPersistedVersion: version,
    }),
  );
const saved = () =>
  act(() => useProjectStore.setState((s) => ({ selectionPersistedVersion: s.selectionPersistedVersion + 1 })));
const mount = () =>
  render(
    <WorkspaceSummaryScanProvider>
      <Reader />
    </WorkspaceSummaryScanProvider>,
  );
const settle = async () => {
  await act(async () => void vi.advanceTimersByTime(SUMMARY_SCAN_DELAY_MS));
  await flush();
};
const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

beforeAll(async () => {
  await loadCore();
});

beforeEach(() => {
  vi.useFakeTimers();
  useProjectStore.setState(initial, true);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__VARNELITH__;
});

describe('the summary scan', () => {
  it.each<[string, () => void]>([
    ['the window regains focus', () => window.dispatchEvent(new Event('focus'))],
    ['a build ends', () => useUiStore.getState().setProcessing(false)],
    ['a folder is listed', () => useUiStore.getState().requestSummaryRecheck()],
  ])('looks again when %s, keeping the summary on screen meanwhile', async (what, happen) => {
    let files = 1;
    const core = fakeCore({ varnelith_summary_scan: () => scanOf(files) });
    openProject('p1', ['/a']);
    mount();
    await settle();
    expect(seen.summaryScan).toEqual(scanOf(1));
    if (what === 'a build ends') act(() => useUiStore.getState().setProcessing(true));
    files = 2;
    act(happen);
    expect(seen).toMatchObject({ summaryScan: scanOf(1), summaryLoading: false });
    await settle();
    expect(core.calls('varnelith_summary_scan')).toHaveLength(2);
    expect(seen.summaryScan).toEqual(scanOf(2));
  });

  it('when the window is left alone, a new-file check of the last build\'s folders marks the selection changed and looks again', async () => {
    let fresh = false;
    let files = 1;
    const core = fakeCore({ varnelith_summary_scan: () => scanOf(files), check_for_new_files_in_directories: () => fresh });
    openProject('p1', ['/a']);
    act(() => useProjectStore.setState({ lastSyncedPaths: ['/a'] }));
    mount();
    await settle();
    // Nothing new: the check runs each idle period, and no scan follows.
    await act(async () => void vi.advanceTimersByTime(IDLE_CHECK_MS));
    await flush();
    expect(core.calls('check_for_new_files_in_directories')).toEqual([{ projectId: 'p1' }]);
    expect(core.calls('varnelith_summary_scan')).toHaveLength(1);
    // Use of the window puts the next check off.
    await act(async () => void vi.advanceTimersByTime(IDLE_CHECK_MS - 100));
    act(() => void window.dispatchEvent(new Event('keydown')));
    await act(async () => void vi.advanceTimersByTime(IDLE_CHECK_MS - 100));
    expect(core.calls('check_for_new_files_in_directories')).toHaveLength(1);
    fresh = true;
    files = 2;
    await act(async () => void vi.advanceTimersByTime(200));
    await flush();
    expect(core.calls('check_for_new_files_in_directories')).toHaveLength(2);
    expect(useProjectStore.getState().hasNewFilesInDirs).toBe(true);
    await settle();
    expect(seen.summaryScan).toEqual(scanOf(2));
  });

  it('three saves less than 180 ms apart run one scan, 180 ms after the last', async () => {
    const core = fakeCore({ varnelith_summary_scan: () => scanOf(3) });
    openProject('p1', ['/a']);
    mount();
    for (let i = 0; i < 3; i++) {
      await act(async () => void vi.advanceTimersByTime(100));
      saved();
    }
    expect(seen.summaryLoading).toBe(true);
    await act(async () => void vi.advanceTimersByTime(SUMMARY_SCAN_DELAY_MS - 1));
    expect(core.calls('varnelith_summary_scan')).toHaveLength(0);
    await act(async () => void vi.advanceTimersByTime(1));
    await flush();
    expect(core.calls('varnelith_summary_scan')).toEqual([{ projectId: 'p1' }]);
    expect(seen).toMatchObject({ summaryScan: scanOf(3), summaryLoading: false, summaryError: null });
  });

  it('removing the last selected item clears the value at once without a scan', async () => {
    const core = fakeCore({ varnelith_summary_scan: () => scanOf(1) });
    openProject('p1', ['/a']);
    mount();
    await settle();
    expect(seen.summaryScan).toEqual(scanOf(1));
    act(() => useProjectStore.setState({ selectedPaths: [], selectionPersistedVersion: 2 }));
    expect(seen).toMatchObject({ summaryScan: null, summaryLoading: false, summaryError: null });
    await act(async () => void vi.advanceTimersByTime(1000));
    expect(core.calls('varnelith_summary_scan')).toHaveLength(1);
  });

  it('an answer for the former project that arrives after a switch is ignored', async () => {
    const pending: Record<string, (v: unknown) => void> = {};
    fakeCore({
      varnelith_summary_scan: ({ projectId }) => new Promise((resolve) => (pending[projectId as string] = resolve)),
    });
    openProject('p1', ['/a']);
    mount();
    await settle();
    expect(pending.p1).toBeDefined();
    openProject('p2', ['/b']);
    await settle();
    await act(async () => pending.p2(scanOf(2)));
    await act(async () => pending.p1(scanOf(1)));
    expect(seen.summaryScan).toEqual(scanOf(2));
    expect(seen.summaryLoading).toBe(false);
  });

  it('keeps the last answer readable while the next waits, and a failure gives the error text', async () => {
    let fail = false;
    fakeCore({
      varnelith_summary_scan: () => {
        if (fail) throw 'Failed to load project metadata: gone';
        return scanOf(4);
      },
    });
    openProject('p1', ['/a']);
    mount();
    await settle();
    fail = true;
    saved();
    expect(seen).toMatchObject({ summaryScan: scanOf(4), summaryLoading: true });
    await settle();
    expect(seen).toMatchObject({ summaryScan: null, summaryLoading: false, summaryError: 'Failed to load project metadata: gone' });
  });

  it('a scan after an export runs although the selection did not change', async () => {
    const core = fakeCore({ varnelith_summary_scan: () => scanOf(1) });
    openProject('p1', ['/a']);
    mount();
    await settle();
    act(() => seen.bumpScanAfterExport());
    await settle();
    expect(core.calls('varnelith_summary_scan')).toHaveLength(2);
  });

  it('outside its provider the hook fails', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Reader />)).toThrow('useWorkspaceSummaryScan must be used within WorkspaceSummaryScanProvider');
    spy.mockRestore();
  });
});

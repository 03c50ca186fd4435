import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadCore } from '../lib/invoke';
import { useProjectStore } from '../stores/projectStore';
import { useUiStore } from '../stores/uiStore';
import { fakeCore, type FakeCore } from '../testing/fakeCore';
import { OutputPanel } from '../views/OutputPanel';
import { WorkspaceSummaryScanProvider } from './summaryScan';
import { SKIP_INSTRUCTION_KEY } from './useExportPack';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

const initialUi = useUiStore.getState();
const initialProjects = useProjectStore.getState();
const scan = { supported_files: 2, unsupported_files: 0, total_items_to_convert: 2, knowledge_count: 0, email_thread_count: 0 };
const project = (over: Record<string, unknown> = {}) => ({
  project_id: 'p1',
  project_name: 'Harbour',
  selected_paths: ['/docs'],
  ...over,
});

function open(over: Record<string, unknown> = {}, synced: string[] = []) {
  useProjectStore.setState({
    currentProject: project(over),
    selectedPaths: ['/docs'],
    lastSyncedPaths: synced,
    selectionPersistedVersion: 1,
  });
}

// The completion handler's part: the reloaded record shows the finished build.
function finishBuild() {
  useProjectStore.setState((s) => ({
    currentProject: { ...s.currentProject!, varnelith_status: 'complete', last_processed_at: '2026-12-15T10:00:00Z' },
    lastSyncedPaths: [...s.selectedPaths],
  }));
  useUiStore.getState().setProcessing(false);
}

function core(over: Record<string, (a: Record<string, unknown>) => unknown> = {}): FakeCore {
  return fakeCore({
    varnelith_summary_scan: () => scan,
    get_settings: () => ({ process_summary_for_each_document: true }),
    varnelith_project: () => {
      finishBuild();
      return null;
    },
    export_llm_context_shape: () => ({ part_count: 1 }),
    'plugin:dialog|open': () => '/out',
    export_llm_context: () => ({ export_dir: '/out/Harbour', primary_output_path: '/out/Harbour/Harbour.md' }),
    reveal_export_in_finder: () => null,
    ...over,
  });
}

const panel = () =>
  render(
    <WorkspaceSummaryScanProvider>
      <OutputPanel />
    </WorkspaceSummaryScanProvider>,
  );
const button = () => screen.findByRole('button', { name: 'Download Context' });
const idle = () =>
  waitFor(() => {
    const b = screen.getByRole('button', { name: 'Download Context' });
    expect(b.getAttribute('aria-busy')).toBeNull();
  });

beforeAll(async () => {
  await loadCore();
});
beforeEach(() => {
  useUiStore.setState(initialUi, true);
  useProjectStore.setState(initialProjects, true);
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  delete window.__VARNELITH__;
});

describe('Download Context', () => {
  it('builds a changed selection, explains the export once, exports and shows the file', async () => {
    const c = core();
    open();
    panel();
    await screen.findByText('2 files');
    fireEvent.click(await button());
    const dialog = await screen.findByRole('dialog', { name: 'Export your context' });
    expect(dialog.textContent).toContain('Harbour');
    await waitFor(() => expect(dialog.textContent).not.toContain('Checking export size…'));
    expect(dialog.textContent).not.toContain('split into multiple files');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Don’t show this again' }));
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await idle();
    expect(c.calls('varnelith_project')).toEqual([{ projectId: 'p1', enableSummaries: true, forceFull: false }]);
    expect(c.calls('plugin:dialog|open')).toEqual([
      { directory: true, multiple: false, title: 'Choose folder for exported context' },
    ]);
    expect(c.calls('export_llm_context')).toEqual([{ projectId: 'p1', savePath: '/out' }]);
    expect(c.calls('reveal_export_in_finder')).toEqual([{ primaryOutputPath: '/out/Harbour/Harbour.md' }]);
    expect(localStorage.getItem(SKIP_INSTRUCTION_KEY)).toBe('1');
    expect(useUiStore.getState().error).toBeNull();
    // The export is followed by a fresh scan of the same selection.
    await waitFor(() => expect(c.calls('varnelith_summary_scan').length).toBeGreaterThanOrEqual(2));
  });

  it.each([
    ['opens', true],
    ['cannot be opened', false],
  ])('after the export the panel names the folder while the file manager %s; Show in folder asks again', async (_what, opens) => {
    localStorage.setItem(SKIP_INSTRUCTION_KEY, '1');
    let revealOk = opens;
    const c = core({
      reveal_export_in_finder: () => {
        if (!revealOk) throw 'Failed to reveal in Explorer: no file manager';
        return null;
      },
    });
    open({ varnelith_status: 'complete', last_processed_at: '2026-12-15T10:00:00Z' }, ['/docs']);
    panel();
    fireEvent.click(await button());
    const notice = await screen.findByRole('status', { name: 'Export finished' });
    expect(notice.textContent).toContain('/out/Harbour');
    expect(notice.textContent?.includes('The file manager could not be opened')).toBe(!opens);
    expect(useUiStore.getState().error).toBeNull();
    revealOk = true;
    fireEvent.click(screen.getByRole('button', { name: 'Show in folder' }));
    await waitFor(() => expect(c.calls('reveal_export_in_finder')).toHaveLength(2));
    await waitFor(() => expect(notice.textContent).not.toContain('could not be opened'));
    // The next Download Context starts without the old notice.
    fireEvent.click(await button());
    await waitFor(() => expect(c.calls('export_llm_context')).toHaveLength(2));
  });

  it('the export dialog opens with the focus on Continue, the button Enter presses', async () => {
    const c = core();
    open({ varnelith_status: 'complete', last_processed_at: '2026-12-15T10:00:00Z' }, ['/docs']);
    panel();
    fireEvent.click(await button());
    const dialog = await screen.findByRole('dialog', { name: 'Export your context' });
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Continue'));
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.click(document.activeElement!);
    await waitFor(() => expect(c.calls('export_llm_context')).toHaveLength(1));
  });

  it('exports a finished, unchanged pack at once, and a stored "do not show" skips the dialog and its size check', async () => {
    localStorage.setItem(SKIP_INSTRUCTION_KEY, '1');
    const c = core();
    open({ varnelith_status: 'complete', last_processed_at: '2026-12-15T10:00:00Z' }, ['/DOCS/']);
    panel();
    fireEvent.click(await button());
    await waitFor(() => expect(c.calls('export_llm_context')).toHaveLength(1));
    await idle();
    expect(c.calls('varnelith_project')).toEqual([]);
    expect(c.calls('export_llm_context_shape')).toEqual([]);
  });

  it.each([
    ['while the finished build is reloaded', true],
    ['while the build runs', false],
  ])('a project switch %s ends the flow quietly: no dialog over the other project, no export, no build shown as running', async (_when, completed) => {
    const c = core({
      varnelith_project: async () => {
        const toOther = () => useProjectStore.setState({ currentProject: project({ project_id: 'p2' }) });
        if (completed) {
          useUiStore.getState().setProcessing(false);
          setTimeout(toOther, 50);
        } else {
          toOther();
        }
        return null;
      },
    });
    open();
    panel();
    fireEvent.click(await button());
    await waitFor(() => expect(c.calls('varnelith_project')).toHaveLength(1));
    await waitFor(() => expect(useProjectStore.getState().currentProject?.project_id).toBe('p2'));
    await idle();
    await new Promise((r) => setTimeout(r, 300));
    expect(useUiStore.getState().error).toBeNull();
    expect(c.calls('export_llm_context')).toEqual([]);
    expect(useUiStore.getState().varnelithProgress?.isProcessing).toBe(false);
  });

  it('a build of another project is shown apart, with a way back and a cancel; this project is shown as it is', async () => {
    const c = core({ cancel_varnelith: () => null });
    open();
    useProjectStore.setState({ projects: [project({ project_id: 'p2', project_name: 'Tides' }), project()] as never });
    useUiStore.getState().beginBuild('p2');
    useUiStore.getState().setStage('processing', 'Processing');
    useUiStore.getState().setFileProgress({ current: 3, total: 10, name: 'notes.md' });
    panel();
    const elsewhere = await screen.findByRole('status', { name: 'Build of another project' });
    expect(elsewhere.textContent).toContain('Building “Tides”');
    expect(elsewhere.textContent).toContain('notes.md — 3 of 10');
    // This project's own summary, not the other build's progress; its button waits.
    expect(screen.queryByTestId('build-progress')).toBeNull();
    await screen.findByText('2 files');
    expect((await button()).getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel build' }));
    await waitFor(() => expect(c.calls('cancel_varnelith')).toHaveLength(1));
  });

  it('a failed build shows the core text once and exports nothing', async () => {
    const c = core({
      varnelith_project: () => {
        throw 'Conversion cancelled by user';
      },
    });
    open();
    panel();
    fireEvent.click(await button());
    await waitFor(() => expect(useUiStore.getState().error).toEqual({ title: 'Conversion Failed', message: 'Conversion cancelled by user' }));
    await idle();
    expect(useUiStore.getState().varnelithProgress?.isProcessing).toBe(false);
    expect(c.calls('export_llm_context_shape')).toEqual([]);
    expect(useUiStore.getState().betaFeedbackLog.filter((e) => e.source === 'ui')).toHaveLength(1);
  });

  it.each<[string, Record<string, (a: Record<string, unknown>) => unknown>]>([
    ['the folder dialog closed', { 'plugin:dialog|open': () => null }],
    ['the existing folder kept', { export_llm_context: () => Promise.reject('Export cancelled by user.') }],
  ])('ends silently with %s', async (_name, over) => {
    localStorage.setItem(SKIP_INSTRUCTION_KEY, '1');
    const c = core(over);
    open({ varnelith_status: 'complete', last_processed_at: '2026-12-15T10:00:00Z' }, ['/docs']);
    panel();
    fireEvent.click(await button());
    await waitFor(() => expect(c.calls('plugin:dialog|open')).toHaveLength(1));
    await idle();
    expect(useUiStore.getState().error).toBeNull();
    expect(c.calls('reveal_export_in_finder')).toEqual([]);
  });

  it('an export failure shows "Export Failed", and a failed size check still lets the user continue', async () => {
    core({
      export_llm_context_shape: () => Promise.reject('No markdown files found in combined directory'),
      export_llm_context: () => Promise.reject('disk full'),
    });
    open({ varnelith_status: 'complete', last_processed_at: '2026-12-15T10:00:00Z' }, ['/docs']);
    panel();
    fireEvent.click(await button());
    const dialog = await screen.findByRole('dialog', { name: 'Export your context' });
    await waitFor(() => expect(dialog.textContent).not.toContain('Checking export size…'));
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await waitFor(() => expect(useUiStore.getState().error).toEqual({ title: 'Export Failed', message: 'disk full' }));
    await idle();
  });

  it('a pack of several parts is explained, with the folder name the export will write; Cancel ends the flow', async () => {
    const c = core({ export_llm_context_shape: () => ({ part_count: 2, folder_name: 'A-B-C- -q-' }) });
    open({ varnelith_status: 'complete', last_processed_at: '2026-12-15T10:00:00Z' }, ['/docs']);
    panel();
    fireEvent.click(await button());
    await screen.findByText('If your context is large, it will be split into multiple files.');
    expect(screen.getByRole('dialog').textContent).toContain('create a folder named A-B-C- -q- and place');
    screen.getByText('Start with part 1, it includes everything needed to guide the AI. The other files continue the content.');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await idle();
    expect(c.calls('plugin:dialog|open')).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('an export warning stays under the button until the next click', async () => {
    localStorage.setItem(SKIP_INSTRUCTION_KEY, '1');
    let c: FakeCore;
    c = core({
      export_llm_context: () => {
        c.emit('qv://export-warning', { message: 'Your pack has 12 combined files.' });
        return { export_dir: '/out/H', primary_output_path: '/out/H/H.md' };
      },
    });
    open({ varnelith_status: 'complete', last_processed_at: '2026-12-15T10:00:00Z' }, ['/docs']);
    panel();
    fireEvent.click(await button());
    await screen.findByText('Your pack has 12 combined files.');
    await idle();
    c.answers['plugin:dialog|open'] = () => new Promise(() => undefined);
    fireEvent.click(await button());
    await waitFor(() => expect(screen.queryByText('Your pack has 12 combined files.')).toBeNull());
  });

  it('shows the progress of a running build, clamped, or a pulsing bar without a number', async () => {
    core();
    open();
    panel();
    await screen.findByText('2 files');
    act(() => useUiStore.getState().setProcessing(true));
    expect(screen.queryByText(/%$/)).toBeNull();
    expect(document.querySelector('.vl-progress-pulse')).not.toBeNull();
    act(() => useUiStore.getState().setPercent(150));
    expect(screen.getByText('100%')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Download Context' }).getAttribute('aria-busy')).toBe('true');
    // Once drawn, a value never goes back within the build.
    act(() => useUiStore.getState().setPercent(0));
    expect(screen.getByText('100%')).toBeTruthy();
  });
});

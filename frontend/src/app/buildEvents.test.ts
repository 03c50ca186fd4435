import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useCloudStore } from '../stores/cloudStore';
import { useProjectStore } from '../stores/projectStore';
import { fakeCore } from '../testing/fakeCore';
import { useUiStore } from '../stores/uiStore';
import {
  completionText,
  createMicrosoftCallbackHandler,
  onBuildComplete,
  onBuildError,
  onProgressPercent,
  onProgressStage,
  onProgressUnsupported,
  readOutcome,
} from './buildEvents';

const sentry = vi.hoisted(() => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));
vi.mock('@sentry/browser', () => sentry);

const initialUi = useUiStore.getState();
beforeEach(() => {
  useUiStore.setState(initialUi, true);
  useProjectStore.setState({ currentProject: { project_id: 'p1', project_name: 'One', selected_paths: [] } });
  sentry.captureException.mockClear();
});

describe('progress events', () => {
  it.each<[unknown, number]>([
    [{ value: 45 }, 50],
    [{ value: '55' }, 15],
    [{}, 15],
    [null, 15],
  ])('percent payload %j inside the processing stage sets %i', (payload, percent) => {
    onProgressStage({ stage: 'processing', message: 'Processing' });
    onProgressPercent(payload as never);
    expect(useUiStore.getState().varnelithProgress?.percent).toBe(percent);
  });

  it('an unsupported file without a reason is "unknown"', () => {
    onProgressUnsupported({ file_name: 'a.bin', file_type: 'bin' });
    expect(useUiStore.getState().varnelithProgress?.unsupportedFiles).toEqual([
      { fileName: 'a.bin', fileType: 'bin', reason: 'unknown' },
    ]);
  });
});

describe('the outcome of a finished build', () => {
  const failure = (name: string, kept = false) => ({ key: `/m/${name}`, name, reason: `bad ${name}`, kept_earlier: kept });
  it('reads the counts, the failed items with their reasons and the missing paths', () => {
    const o = readOutcome(
      { converted: 5, failed: 2, not_refreshed: 1, failures: [failure('a.pdf'), failure('Drive doc', true)], missing_paths: ['/m/gone'] },
      [],
    );
    expect(o).toEqual({
      failed: 2,
      notRefreshed: 1,
      problems: [
        { name: 'a.pdf', reason: 'bad a.pdf', keptEarlier: false },
        { name: 'Drive doc', reason: 'bad Drive doc', keptEarlier: true },
      ],
      missingPaths: ['/m/gone'],
    });
  });

  it('reports a selected path not found once, as missing, not also among the failures nor inside a missing folder', () => {
    const o = readOutcome(
      {
        failed: 3,
        failures: [failure('a.pdf'), { key: '/m/gone', name: '/m/gone', reason: 'not found on disk' }, { key: '/m/lost', name: '/m/lost', reason: 'not found on disk' }],
        missing_paths: ['/m/gone', '/m/lost', '/m/gone/inside.txt', '/m/gone'],
      },
      [],
    );
    expect(o).toEqual({ failed: 1, notRefreshed: 0, problems: [{ name: 'a.pdf', reason: 'bad a.pdf', keptEarlier: false }], missingPaths: ['/m/gone', '/m/lost'] });
    expect(completionText(o)).toBe('Finished: 1 not converted, 2 not found');
  });

  it('counts at least the items it lists, and names an item without a name by its key', () => {
    const o = readOutcome({ failed: 'x', failures: [{ key: 'cloud://g/1', reason: 'gone', kept_earlier: true }, 7] }, []);
    expect(o).toMatchObject({ failed: 1, notRefreshed: 1, problems: [{ name: 'cloud://g/1', reason: 'gone', keptEarlier: true }] });
  });

  it('without an outcome falls back on the failures reported during the build, skipped Markdown left out', () => {
    const o = readOutcome(undefined, [
      { fileName: 'a.pdf', fileType: 'pdf', reason: 'Conversion failed' },
      { fileName: 'b.md', fileType: 'md', reason: 'Skipped: generated' },
    ]);
    expect(o).toEqual({ failed: 1, notRefreshed: 0, problems: [{ name: 'a.pdf', reason: 'Conversion failed', keptEarlier: false }], missingPaths: [] });
  });

  it.each<[number, number, number, string]>([
    [0, 0, 0, 'Sync complete'],
    [2, 0, 0, 'Finished: 2 not converted'],
    [3, 1, 0, 'Finished: 2 not converted, 1 not refreshed'],
    [1, 1, 2, 'Finished: 1 not refreshed, 2 not found'],
  ])('failed %i, not refreshed %i, missing %i: "%s"', (failed, notRefreshed, missing, text) => {
    expect(completionText({ failed, notRefreshed, problems: [], missingPaths: Array(missing).fill('/x') })).toBe(text);
  });
});

describe('a failed build', () => {
  it('of another project changes nothing', () => {
    onBuildError({ project_id: 'other', error: 'boom' });
    expect(useUiStore.getState().varnelithProgress).toBeNull();
    expect(useUiStore.getState().error).toBeNull();
  });

  it('that was cancelled shows the stage only and resets after the delay', () => {
    const later: [() => void, number][] = [];
    onBuildError({ project_id: 'p1', error: 'Conversion cancelled by user' }, (fn, ms) => later.push([fn, ms]));
    expect(useUiStore.getState().varnelithProgress).toMatchObject({ stage: 'cancelled', stageMessage: 'Conversion cancelled' });
    expect(useUiStore.getState().error).toBeNull();
    expect(sentry.captureException).not.toHaveBeenCalled();
    expect(later.map(([, ms]) => ms)).toEqual([2000]);
    later[0][0]();
    expect(useUiStore.getState().varnelithProgress?.stage).toBeNull();
  });

  it('for another reason opens the error dialog and reports it', () => {
    onBuildError({ project_id: 'p1', error: 'Too many items' });
    expect(useUiStore.getState().varnelithProgress).toMatchObject({ stage: 'error', stageMessage: 'Conversion failed' });
    expect(useUiStore.getState().error).toEqual({ title: 'Conversion Failed', message: 'Too many items' });
    expect(sentry.captureException).toHaveBeenCalledTimes(1);
    expect(sentry.captureException.mock.calls[0][1]).toMatchObject({
      tags: { area: 'conversion' },
      extra: { app: 'varnelith', project_id: 'p1' },
    });
  });
});

describe('Microsoft sign-in callbacks', () => {
  it('act once per state and only for Microsoft', async () => {
    const complete = vi.fn(async () => undefined);
    const handle = createMicrosoftCallbackHandler(complete);
    await handle({ code: 'c', state: 's1', provider: 'microsoft' });
    await handle({ code: 'c', state: 's1', provider: 'microsoft' });
    await handle({ code: 'c', state: 's2', provider: 'google' });
    expect(complete).toHaveBeenCalledTimes(1);
  });

  it('a failure leaves the cloud store in the error state', async () => {
    const handle = createMicrosoftCallbackHandler(async () => {
      throw 'Invalid or expired OAuth state';
    });
    await handle({ code: 'c', state: 's3', provider: 'microsoft' });
    expect(useCloudStore.getState()).toMatchObject({ connectionState: 'error', error: 'Invalid or expired OAuth state' });
  });
});

describe('a build that ends while another project is open', () => {
  it('keeps its outcome for its project, marked as built and not exported, and leaves the open project alone', async () => {
    fakeCore({ list_projects: () => [] });
    useUiStore.getState().beginBuild('p2');
    await onBuildComplete({ project_id: 'p2', outcome: { failed: 1, failures: [{ name: 'a.pdf', reason: 'damaged' }] } });
    const ui = useUiStore.getState();
    expect(ui.varnelithProgress?.isProcessing).toBe(false);
    expect(ui.buildOutcomes.p2).toMatchObject({ projectId: 'p2', failed: 1, builtAway: true });
    expect(ui.buildOutcomes.p1).toBeUndefined();
    expect(useProjectStore.getState().currentProject?.project_id).toBe('p1');
  });

  it.each([
    ['Conversion cancelled by user', 'The build was cancelled before it finished.'],
    ['Failed to write combined file', 'Failed to write combined file'],
  ])('a failure %j waits in its outcome as %j, with no dialog', (error, failure) => {
    fakeCore({ list_projects: () => [] });
    useUiStore.getState().beginBuild('p2');
    onBuildError({ project_id: 'p2', error });
    const ui = useUiStore.getState();
    expect(ui.error).toBeNull();
    expect(ui.varnelithProgress?.isProcessing).toBe(false);
    expect(ui.buildOutcomes.p2?.failure).toBe(failure);
  });

  it('an event of a project neither open nor building changes nothing', async () => {
    useUiStore.getState().beginBuild('p2');
    await onBuildComplete({ project_id: 'p3' });
    onBuildError({ project_id: 'p3', error: 'x' });
    expect(useUiStore.getState().varnelithProgress?.isProcessing).toBe(true);
    expect(useUiStore.getState().buildOutcomes).toEqual({});
  });
});

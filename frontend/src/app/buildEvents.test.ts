import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useCloudStore } from '../stores/cloudStore';
import { useProjectStore } from '../stores/projectStore';
import { useUiStore } from '../stores/uiStore';
import { createMicrosoftCallbackHandler, onBuildError, onProgressPercent, onProgressStage, onProgressUnsupported } from './buildEvents';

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

// What the app root does with the core's events: plain store updates for the build's progress,
// completion and failure handling for the current project, and Microsoft sign-in callbacks
// acted on once per OAuth state.
import * as api from '../lib/api';
import { reportError, trackConversionSucceeded, trackError } from '../lib/analytics';
import { failureText } from '../lib/invoke';
import { isDescendantPath, trimTrailingSlashes } from '../lib/paths';
import { useCloudStore } from '../stores/cloudStore';
import { useProjectStore } from '../stores/projectStore';
import { useUiStore, type BuildOutcome, type UnsupportedFile } from '../stores/uiStore';

export const CANCELLED_RESET_DELAY_MS = 2000;
export const BUILD_CANCELLED_TEXT = 'The build was cancelled before it finished.';

type Payload = Record<string, unknown> | null | undefined;

const field = (p: Payload, key: string) => (p && typeof p === 'object' ? p[key] : undefined);
const text = (v: unknown) => (typeof v === 'string' ? v : undefined);

export function onProgressStage(p: Payload): void {
  useUiStore.getState().setStage(text(field(p, 'stage')) ?? null, text(field(p, 'message')) ?? null);
}

export function onProgressFile(p: Payload): void {
  useUiStore.getState().setFileProgress({
    current: Number(field(p, 'current') ?? 0),
    total: Number(field(p, 'total') ?? 0),
    name: text(field(p, 'file_name')) ?? '',
  });
}

export function onProgressPercent(p: Payload): void {
  const value = field(p, 'value');
  useUiStore.getState().setPercent(typeof value === 'number' && Number.isFinite(value) ? value : 0);
}

export function onProgressUnsupported(p: Payload): void {
  useUiStore.getState().addUnsupportedFile({
    fileName: text(field(p, 'file_name')) ?? '',
    fileType: text(field(p, 'file_type')) ?? '',
    reason: text(field(p, 'reason')) ?? 'unknown',
  });
}

const currentProjectId = () => useProjectStore.getState().currentProject?.project_id;

// The project of the build that is running, if one is.
export function runningBuildProject(): string | null {
  const p = useUiStore.getState().varnelithProgress;
  return p?.isProcessing ? p.projectId : null;
}

// Whose build an event ends: the open project's, or the running build of a project the user left
// while it ran (its outcome waits for the user's return). Anything else is no build of ours.
function endedBuild(projectId: string | undefined): 'open' | 'away' | null {
  if (!projectId) return null;
  if (projectId === currentProjectId()) return 'open';
  return projectId === runningBuildProject() ? 'away' : null;
}

const noCounts = { failed: 0, notRefreshed: 0, problems: [], missingPaths: [] };

// A build of a project that is not open has ended: its record goes, its outcome stays for the
// project, and the list is read again (the project's status changed).
async function endAway(outcome: BuildOutcome): Promise<void> {
  const ui = useUiStore.getState();
  ui.setProcessing(false);
  ui.resetProgress();
  ui.setBuildOutcome(outcome);
  await useProjectStore.getState().loadProjects();
}

const compareForm = (list: readonly string[]) => new Set(list.map((p) => trimTrailingSlashes(p).toLowerCase()));
const sameSet = (a: Set<string>, b: Set<string>) => a.size === b.size && [...a].every((v) => b.has(v));

export async function onBuildComplete(p: Payload): Promise<void> {
  const projectId = text(field(p, 'project_id'));
  const ended = endedBuild(projectId);
  if (!projectId || !ended) return;
  const ui = useUiStore.getState();
  const outcome = readOutcome(field(p, 'outcome'), ui.varnelithProgress?.unsupportedFiles ?? []);
  const summariesMissing = ui.varnelithProgress?.summariesMissing ?? false;
  if (ended === 'away') return endAway({ projectId, ...outcome, summariesMissing, builtAway: true });
  trackConversionSucceeded(projectId, useProjectStore.getState().selectedPaths);
  ui.setProcessing(false);
  ui.setStage('complete', completionText(outcome));
  useProjectStore.getState().markVarnelithComplete();
  await useProjectStore.getState().loadProjects();
  if (currentProjectId() === projectId) {
    try {
      const record = await api.loadProject(projectId);
      const selected = record.selected_paths ?? [];
      let synced = record.last_synced_paths ?? [];
      if (record.varnelith_status === 'complete' && record.last_processed_at && selected.length > 0) {
        if (synced.length === 0 || !sameSet(compareForm(synced), compareForm(selected))) synced = selected;
      }
      useProjectStore.setState({
        currentProject: record,
        selectedPaths: selected,
        selectedPathsSet: new Set(selected),
        customInstructions: record.custom_instructions ?? '',
        customLabels: record.custom_labels ?? {},
        lastSyncedPaths: synced,
      });
      if (synced.length > 0) {
        let fresh = false;
        try {
          fresh = await api.checkForNewFilesInDirectories(projectId);
        } catch {
          fresh = false;
        }
        useProjectStore.getState().setHasNewFilesInDirs(fresh);
      }
    } catch {
      // The project list is fresh; the record is read again on the next switch.
    }
  }
  // The user opened another project while the list was read: the outcome waits for the return,
  // and the user is not taken back.
  const away = currentProjectId() !== projectId;
  useUiStore.getState().resetProgress();
  useUiStore.getState().setBuildOutcome({ projectId, ...outcome, summariesMissing, ...(away ? { builtAway: true } : {}) });
}

type Counts = Omit<BuildOutcome, 'projectId' | 'summariesMissing'>;

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

// The outcome the core sends with the completion: its counts, each failed item with its reason,
// and the selected paths it did not find. Without one, the failures reported while the build ran.
export function readOutcome(value: unknown, reported: readonly UnsupportedFile[]): Counts {
  if (!value || typeof value !== 'object') {
    const problems = notConverted(reported).map((r) => ({ name: r.fileName, reason: r.reason, keptEarlier: false }));
    return { failed: problems.length, notRefreshed: 0, problems, missingPaths: [] };
  }
  const o = value as Record<string, unknown>;
  const list = (v: unknown) => (Array.isArray(v) ? v : []);
  const reportedMissing = list(o.missing_paths).filter((m): m is string => typeof m === 'string');
  // A selected path not found on disk is also among the failures: it is reported once, as missing,
  // and a path inside a missing folder goes with its folder.
  const missing = new Set(reportedMissing);
  const missingPaths = [...missing].filter((m) => !reportedMissing.some((other) => isDescendantPath(trimTrailingSlashes(m), trimTrailingSlashes(other))));
  const failures = list(o.failures).filter((f): f is Record<string, unknown> => !!f && typeof f === 'object');
  const listed = failures.filter((f) => !missing.has(text(f.key) ?? ''));
  const problems = listed.map((f) => ({
    name: text(f.name) || text(f.key) || '',
    reason: text(f.reason) ?? '',
    keptEarlier: f.kept_earlier === true,
  }));
  return {
    failed: Math.max(count(o.failed) - (failures.length - listed.length), problems.length),
    notRefreshed: Math.max(count(o.not_refreshed), problems.filter((f) => f.keptEarlier).length),
    problems,
    missingPaths,
  };
}

// The stage line at the end of a build: a clean sync only when nothing was left out.
export function completionText(o: Counts): string {
  const fresh = o.failed - o.notRefreshed;
  const parts: string[] = [];
  if (fresh > 0) parts.push(`${fresh} not converted`);
  if (o.notRefreshed > 0) parts.push(`${o.notRefreshed} not refreshed`);
  if (o.missingPaths.length > 0) parts.push(`${o.missingPaths.length} not found`);
  return parts.length ? `Finished: ${parts.join(', ')}` : 'Sync complete';
}

// The items the build reported as failed; generated Markdown it skipped on purpose is no failure.
export function notConverted(reported: readonly UnsupportedFile[]): UnsupportedFile[] {
  return reported.filter((r) => !r.reason.startsWith('Skipped:'));
}

export function onBuildError(p: Payload, schedule: (fn: () => void, ms: number) => void = setTimeout): void {
  const projectId = text(field(p, 'project_id'));
  const ended = endedBuild(projectId);
  if (!projectId || !ended) return;
  const error = text(field(p, 'error')) ?? String(field(p, 'error') ?? '');
  const ui = useUiStore.getState();
  if (ended === 'away') {
    if (!error.includes('cancelled')) {
      trackError('conversion', error);
      reportError(new Error(error), { tags: { area: 'conversion' }, extra: { project_id: projectId } });
    }
    void endAway({ projectId, ...noCounts, failure: error.includes('cancelled') ? BUILD_CANCELLED_TEXT : error });
    return;
  }
  ui.setProcessing(false);
  if (error.includes(api.BUILD_CANCELLED_MESSAGE)) {
    ui.setStage('cancelled', 'Conversion cancelled');
    schedule(() => useUiStore.getState().resetProgress(), CANCELLED_RESET_DELAY_MS);
    return;
  }
  ui.setStage('error', 'Conversion failed');
  trackError('conversion', error);
  reportError(new Error(error), { tags: { area: 'conversion' }, extra: { project_id: projectId } });
  ui.setError({ title: 'Conversion Failed', message: error });
}

// One per mounted app root: remembers the OAuth states already handled.
export function createMicrosoftCallbackHandler(
  complete: (code: string, state: string) => Promise<unknown> = async (code, state) =>
    (await import('../lib/microsoftAuth')).handleMicrosoftOAuthCallback(code, state),
) {
  const handled = new Set<string>();
  return async (p: Payload): Promise<void> => {
    const state = text(field(p, 'state'));
    if (state === undefined || handled.has(state)) return;
    handled.add(state);
    if (field(p, 'provider') !== 'microsoft') return;
    try {
      await complete(text(field(p, 'code')) ?? '', state);
    } catch (failure) {
      useCloudStore.getState().clearError();
      const message = failure instanceof Error || typeof failure === 'string' ? failureText(failure) : '';
      useCloudStore.setState({ connectionState: 'error', error: message || 'Failed to complete OAuth' });
    }
  };
}

export function onOAuthCallbackError(p: Payload): void {
  useCloudStore.setState({ connectionState: 'error', error: text(field(p, 'error')) ?? null });
}

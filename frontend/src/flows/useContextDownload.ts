// The Download Context flow: one click builds the pack when the selection changed since the last
// build, waits until the project record shows the finished build, and exports it.
import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../lib/api';
import { reportError, trackError } from '../lib/analytics';
import { listen } from '../lib/event';
import { failureText } from '../lib/invoke';
import { useProjectStore } from '../stores/projectStore';
import { useUiStore } from '../stores/uiStore';
import { summariesWillBeMissing } from './summaryEngine';
import { buildProgress, buildSummary, nonIgnoredCount, selectionUnchanged } from './downloadModel';
import { useWorkspaceSummaryScan } from './summaryScan';
import { useExportPack } from './useExportPack';

export const BUILD_WAIT_POLLS = 120;
export const BUILD_WAIT_POLL_MS = 200;

// Thrown once a user-facing error is already in the error dialog, so that no second one follows.
export class ConversionUiError extends Error {
  constructor() {
    super('conversion_ui');
    this.name = 'ConversionUiError';
  }
}

type ActionState = 'idle' | 'downloading' | 'exporting';

// Where the last export of a project went, shown until the next Download Context.
export interface ExportedPack {
  projectId: string;
  exportDir: string;
  primaryOutputPath: string;
  // The file manager could not be opened on it.
  revealFailed: boolean;
}
interface Snapshot {
  projectId: string;
  projectName: string;
  selectedPaths: string[];
}

const showError = (title: string, message: string) => useUiStore.getState().setError({ title, message });
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function hasBeenProcessed(): boolean {
  const p = useProjectStore.getState().currentProject;
  return p?.varnelith_status === 'complete' && !!p.last_processed_at;
}

async function startBuild(snapshot: Snapshot, forceFull: boolean): Promise<void> {
  if (!snapshot.projectId) {
    showError('Download', 'No active project.');
    throw new ConversionUiError();
  }
  if (snapshot.selectedPaths.length === 0) {
    showError('Download', 'No files are selected.');
    throw new ConversionUiError();
  }
  useProjectStore.getState().setHasNewFilesInDirs(false);
  useUiStore.getState().beginBuild(snapshot.projectId);
  try {
    const settings = await api.getSettings();
    const summaries = settings?.process_summary_for_each_document ?? false;
    if (await summariesWillBeMissing(summaries)) useUiStore.getState().setSummariesMissing(true);
    await api.varnelithProject(snapshot.projectId, summaries, forceFull);
    // The completion handler passes over a build of a project that is no longer current; the
    // build has ended all the same, so the panel must not go on showing it as running.
    if (useProjectStore.getState().currentProject?.project_id !== snapshot.projectId) {
      useUiStore.getState().setProcessing(false);
    }
  } catch (failure) {
    const ui = useUiStore.getState();
    const away = !isOpen(snapshot);
    if (!away || ui.varnelithProgress?.projectId === snapshot.projectId) ui.setProcessing(false);
    if (away) {
      // The user is in another project: the failure waits in this project's outcome instead of
      // a dialog over a project it does not concern.
      if (!ui.buildOutcomes[snapshot.projectId]?.failure) {
        ui.setBuildOutcome({ projectId: snapshot.projectId, failed: 0, notRefreshed: 0, problems: [], missingPaths: [], failure: failureText(failure) });
      }
      throw new ConversionUiError();
    }
    trackError('conversion', failure);
    reportError(failure, { tags: { area: 'conversion' }, extra: { project_id: snapshot.projectId } });
    showError('Conversion Failed', failureText(failure));
    throw new ConversionUiError();
  }
}

const isOpen = (snapshot: Snapshot) => useProjectStore.getState().currentProject?.project_id === snapshot.projectId;

// The build finished while the user was in another project: nothing is exported, and the
// project's outcome says so when the user comes back.
class LeftDuringBuild extends Error {}

// Polls the project store until the finished build shows in the current project's record.
async function waitForBuild(snapshot: Snapshot): Promise<boolean> {
  for (let poll = 1; poll <= BUILD_WAIT_POLLS; poll++) {
    const s = useProjectStore.getState();
    if (s.currentProject?.project_id !== snapshot.projectId) throw new LeftDuringBuild();
    if (hasBeenProcessed() && selectionUnchanged(s.selectedPaths, s.lastSyncedPaths, false)) return true;
    if (poll < BUILD_WAIT_POLLS) await sleep(BUILD_WAIT_POLL_MS);
  }
  return false;
}

export function useContextDownload() {
  const currentProject = useProjectStore((s) => s.currentProject);
  const selectedPaths = useProjectStore((s) => s.selectedPaths);
  const lastSyncedPaths = useProjectStore((s) => s.lastSyncedPaths);
  const newFiles = useProjectStore((s) => s.hasNewFilesInDirs);
  const record = useUiStore((s) => s.varnelithProgress);
  const scan = useWorkspaceSummaryScan();
  const { exportPack, instructionModal } = useExportPack();
  const [actionState, setActionState] = useState<ActionState>('idle');
  const [exportNotice, setExportNotice] = useState<string | null>(null);
  const [exported, setExported] = useState<ExportedPack | null>(null);
  const inFlight = useRef(false);
  const actionRef = useRef<ActionState>('idle');
  const setAction = (next: ActionState) => {
    actionRef.current = next;
    setActionState(next);
  };

  useEffect(() => {
    let stopped = false;
    let stop: (() => Promise<void>) | null = null;
    listen<{ message?: unknown }>('qv://export-warning', (e) => {
      const message = e.payload?.message;
      if (typeof message === 'string' && message !== '') setExportNotice(message);
    }).then(
      (s) => (stopped ? void s().catch(() => undefined) : (stop = s)),
      () => undefined,
    );
    return () => {
      stopped = true;
      void stop?.().catch(() => undefined);
    };
  }, []);

  const hasSelection = selectedPaths.length > 0;
  const processed = currentProject?.varnelith_status === 'complete' && !!currentProject.last_processed_at;
  const unchanged = selectionUnchanged(selectedPaths, lastSyncedPaths, newFiles);
  const pathsChanged = hasSelection && !unchanged;
  const building = !!record?.isProcessing;
  // A build runs for one project; another project open meanwhile is shown as it is.
  const buildingElsewhere = building && !!record?.projectId && record.projectId !== currentProject?.project_id;
  const processing = building && !buildingElsewhere;
  const mode = processing ? 'processing' : !hasSelection ? 'idle' : processed && !pathsChanged ? 'completed' : 'ready';
  const canDownload = hasSelection && !building && actionState === 'idle';
  const summary = buildSummary({
    selectedPaths,
    scan: scan.summaryScan,
    scanLoading: scan.summaryLoading,
    scanError: scan.summaryError,
  });
  const progress = buildProgress(record, processing);
  const { bumpScanAfterExport } = scan;

  const runExport = useCallback(
    async (snapshot: Snapshot) => {
      setAction('exporting');
      try {
        const outcome = await exportPack({ projectId: snapshot.projectId, projectName: snapshot.projectName || 'Context' });
        if (outcome.status === 'ok') {
          setExported({
            projectId: snapshot.projectId,
            exportDir: outcome.exportDir,
            primaryOutputPath: outcome.primaryOutputPath,
            revealFailed: !outcome.revealed,
          });
          bumpScanAfterExport();
          useProjectStore.getState().setHasNewFilesInDirs(false);
        }
      } catch (failure) {
        trackError('export', failure);
        reportError(failure, { tags: { area: 'export' }, extra: { project_id: snapshot.projectId } });
        showError('Export Failed', failureText(failure));
      } finally {
        setAction('idle');
      }
    },
    [exportPack, bumpScanAfterExport],
  );

  const onDownloadContext = useCallback(async () => {
    const s = useProjectStore.getState();
    const project = s.currentProject;
    if (!project) return showError('Download', 'No active project. Create or select a project first.');
    if (s.selectedPaths.length === 0) return showError('Download', 'Select at least one file or folder to download context.');
    if (useUiStore.getState().varnelithProgress?.isProcessing) {
      return showError('Download', 'A conversion is already running. Wait for it to finish.');
    }
    if (inFlight.current || actionRef.current !== 'idle') return;
    const snapshot: Snapshot = {
      projectId: project.project_id,
      projectName: project.project_name || 'Context',
      selectedPaths: [...s.selectedPaths],
    };
    inFlight.current = true;
    setAction('downloading');
    setExportNotice(null);
    setExported(null);
    try {
      const changed = !selectionUnchanged(s.selectedPaths, s.lastSyncedPaths, s.hasNewFilesInDirs);
      if (!(hasBeenProcessed() && !changed)) await startBuild(snapshot, false);
      if (!(await waitForBuild(snapshot))) throw new Error('Context generation did not finish in time');
      await runExport(snapshot);
    } catch (failure) {
      if (failure instanceof LeftDuringBuild) {
        const outcome = useUiStore.getState().buildOutcomes[snapshot.projectId];
        if (outcome && !outcome.failure) useUiStore.getState().setBuildOutcome({ ...outcome, builtAway: true });
      } else if (!(failure instanceof ConversionUiError)) {
        reportError(failure, { tags: { area: 'conversion' }, extra: { project_id: snapshot.projectId } });
        showError('Download Failed', failureText(failure));
      }
    } finally {
      inFlight.current = false;
      setAction('idle');
    }
  }, [runExport]);

  const showExported = useCallback(async () => {
    if (!exported) return;
    const revealed = await api.revealExportInFinder(exported.primaryOutputPath).then(
      () => true,
      () => false,
    );
    setExported((e) => (e && e.primaryOutputPath === exported.primaryOutputPath ? { ...e, revealFailed: !revealed } : e));
  }, [exported]);

  return {
    mode,
    exported: exported && exported.projectId === currentProject?.project_id ? exported : null,
    showExported,
    summary,
    progress,
    buildingElsewhere,
    currentProjectId: currentProject?.project_id ?? null,
    actionState,
    exportNotice,
    canDownload,
    onDownloadContext,
    exportInstructionModal: instructionModal,
    hasSelection,
    hasBeenProcessed: processed,
    selectionUnchanged: unchanged,
    pathsChanged,
    selectionNonIgnoredCount: nonIgnoredCount(selectedPaths),
  } as const;
}

// The summary of what a build of the saved selection would take in, shared by the workspace's
// tab badges and the output panel. Scans wait 180 ms after the last change, and only the answer
// of the latest change is applied.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as api from '../lib/api';
import { failureText } from '../lib/invoke';
import type { SummaryScanResult } from '../lib/types';
import { useProjectStore } from '../stores/projectStore';
import { useUiStore } from '../stores/uiStore';

export const SUMMARY_SCAN_DELAY_MS = 180;

export interface WorkspaceSummaryScan {
  summaryScan: SummaryScanResult | null;
  summaryLoading: boolean;
  summaryError: string | null;
  bumpScanAfterExport(): void;
}

const ScanContext = createContext<WorkspaceSummaryScan | null>(null);

export function WorkspaceSummaryScanProvider({ children }: { children?: ReactNode }) {
  const projectId = useProjectStore((s) => s.currentProject?.project_id ?? null);
  const version = useProjectStore((s) => s.selectionPersistedVersion);
  const hasSelection = useProjectStore((s) => s.selectedPaths.length > 0);
  const [bump, setBump] = useState(0);
  // A look again that keeps the summary on screen while it runs: when the window regains focus
  // (files may have changed meanwhile) and after every build.
  const [recheck, setRecheck] = useState(0);
  const building = useUiStore((s) => s.varnelithProgress?.isProcessing ?? false);
  const wasBuilding = useRef(building);
  const [scan, setScan] = useState<SummaryScanResult | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useRef(0);

  useEffect(() => {
    if (wasBuilding.current && !building) setRecheck((n) => n + 1);
    wasBuilding.current = building;
  }, [building]);
  useEffect(() => {
    const onFocus = () => setRecheck((n) => n + 1);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);
  // A folder listed again may hold other files than the summary counted.
  const listed = useUiStore((s) => s.summaryRecheck);
  const firstListed = useRef(listed);
  useEffect(() => {
    if (listed !== firstListed.current) setRecheck((n) => n + 1);
  }, [listed]);
  useIdleNewFileCheck(projectId, hasSelection && !building, () => setRecheck((n) => n + 1));

  const checked = useRef(recheck);
  useEffect(() => {
    const mine = ++run.current;
    const keepShown = checked.current !== recheck;
    checked.current = recheck;
    setLoading(false);
    if (!projectId || !hasSelection) {
      setScan(null);
      setError(null);
      return;
    }
    if (!keepShown) {
      setLoading(true);
      setError(null);
    }
    const timer = setTimeout(() => {
      api.varnelithSummaryScan(projectId).then(
        (answer) => {
          if (run.current !== mine) return;
          setScan(answer);
          setError(null);
          setLoading(false);
        },
        (failure) => {
          if (run.current !== mine) return;
          setScan(null);
          setError(failureText(failure));
          setLoading(false);
        },
      );
    }, SUMMARY_SCAN_DELAY_MS);
    return () => {
      clearTimeout(timer);
      if (run.current === mine) run.current++;
    };
  }, [projectId, version, hasSelection, bump, recheck]);

  const bumpScanAfterExport = useCallback(() => setBump((n) => n + 1), []);
  const value = useMemo(
    () => ({ summaryScan: scan, summaryLoading: loading, summaryError: error, bumpScanAfterExport }),
    [scan, loading, error, bumpScanAfterExport],
  );
  return <ScanContext.Provider value={value}>{children}</ScanContext.Provider>;
}

export const IDLE_CHECK_MS = 4000;

// While the window is shown and the user has not touched it for a moment, the folders of the last
// build are compared with the stamps it kept (a cheap check in the core); files added meanwhile
// mark the selection as changed and the summary is asked for again.
function useIdleNewFileCheck(projectId: string | null, enabled: boolean, onNewFiles: () => void) {
  const latest = useRef(onNewFiles);
  latest.current = onNewFiles;
  useEffect(() => {
    if (!projectId || !enabled) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let asking = false;
    const check = () => {
      timer = undefined;
      const store = useProjectStore.getState();
      if (document.visibilityState === 'hidden' || store.lastSyncedPaths.length === 0 || store.hasNewFilesInDirs) return later();
      asking = true;
      api.checkForNewFilesInDirectories(projectId).then(
        (fresh) => {
          asking = false;
          if (!live) return;
          if (fresh && useProjectStore.getState().currentProject?.project_id === projectId) {
            useProjectStore.getState().setHasNewFilesInDirs(true);
            latest.current();
          }
          later();
        },
        () => {
          asking = false;
          if (live) later();
        },
      );
    };
    const later = () => {
      if (live && !asking && timer === undefined) timer = setTimeout(check, IDLE_CHECK_MS);
    };
    // Any use of the window starts the idle wait again.
    const touched = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      later();
    };
    const events = ['pointerdown', 'keydown', 'wheel'] as const;
    for (const e of events) window.addEventListener(e, touched, { passive: true });
    later();
    return () => {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
      for (const e of events) window.removeEventListener(e, touched);
    };
  }, [projectId, enabled]);
}

export function useWorkspaceSummaryScan(): WorkspaceSummaryScan {
  const value = useContext(ScanContext);
  if (!value) throw new Error('useWorkspaceSummaryScan must be used within WorkspaceSummaryScanProvider');
  return value;
}

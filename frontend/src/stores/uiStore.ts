// Screens, the progress of the running pack build, the one error dialog, the beta-feedback log
// and a few layout flags.
import { create } from 'zustand';
import { freshSteady, onItem, onPercent, onStage, type SteadyProgress } from './buildProgress';

export type Screen = 'workspace' | 'settings' | 'beta_feedback' | 'terms';

export interface UnsupportedFile {
  fileName: string;
  fileType: string;
  reason: string;
}

export interface VarnelithProgress {
  isProcessing: boolean;
  // The project whose build this is: the build goes on while another project is open.
  projectId: string | null;
  stage: string | null;
  stageMessage: string | null;
  currentFileIndex: number;
  totalFiles: number;
  // The name of the item being processed, with its place in currentFileIndex of totalFiles.
  currentFileName: string;
  // One value over the whole build, never decreasing; see buildProgress.
  percent: number;
  steady: SteadyProgress;
  unsupportedFiles: UnsupportedFile[];
  // Summaries were asked for and no local AI engine answered when the build started.
  summariesMissing: boolean;
}

// One item the build could not convert or fetch; `keptEarlier` when the pack holds the document of
// an earlier build instead (the item is then not refreshed).
export interface FailedItem {
  name: string;
  reason: string;
  keptEarlier: boolean;
  // The source answered that the item is gone: its document left the pack.
  removedAtSource?: boolean;
}

// What the last finished build of a project left out, kept after its progress is gone so the
// output panel can list it until the next build starts.
export interface BuildOutcome {
  projectId: string;
  failed: number;
  notRefreshed: number;
  problems: FailedItem[];
  // Selected local paths that were not found on disk.
  missingPaths: string[];
  // Selected files left out on purpose (special files, over the size limit, names that are not
  // UTF-8), each with its reason; absent when there were none.
  skipped?: FailedItem[];
  summariesMissing?: boolean;
  // The build ended while another project was open: built and not exported.
  builtAway?: boolean;
  // The build failed or was cancelled while another project was open: its text.
  failure?: string;
}

export interface ErrorRecord {
  title: string;
  message: string;
  details?: string;
}

export interface BetaFeedbackLogEntry {
  timestamp: string;
  message: string;
  source: string;
}

export const freshProgress = (): VarnelithProgress => ({
  isProcessing: false,
  projectId: null,
  stage: null,
  stageMessage: null,
  currentFileIndex: 0,
  totalFiles: 0,
  currentFileName: '',
  percent: 0,
  steady: freshSteady(),
  unsupportedFiles: [],
  summariesMissing: false,
});

const LOG_LIMIT = 20;
const LOG_TEXT_LIMIT = 500;

export function shortenLogText(text: string): string {
  const t = text.trim();
  return t.length <= LOG_TEXT_LIMIT ? t : t.slice(0, LOG_TEXT_LIMIT - 3) + '...';
}

interface UiState {
  currentScreen: Screen;
  // The workspace's open tab, kept while another screen is shown: Terms, opened from the
  // Knowledge tab, returns to it.
  workspaceTab: string;
  varnelithProgress: VarnelithProgress | null;
  // The last outcome of each project's build, by project id.
  buildOutcomes: Record<string, BuildOutcome>;
  // Raised when what the summary counts may have changed on disk (a folder was listed again).
  summaryRecheck: number;
  error: ErrorRecord | null;
  betaFeedbackLog: BetaFeedbackLogEntry[];
  aboutModalOpen: boolean;
  isProjectsPanelCollapsed: boolean;
  isProjectsPanelCollapsing: boolean;

  navigateToScreen(screen: Screen): void;
  setWorkspaceTab(tab: string): void;
  setProjectsPanelCollapsing(flag: boolean): void;
  setProjectsPanelCollapsed(flag: boolean): void;
  openAboutModal(): void;
  closeAboutModal(): void;
  setProcessing(flag: boolean): void;
  // A fresh record of a running build of this project; its earlier outcome is dropped.
  beginBuild(projectId: string): void;
  setStage(stage: string | null, message?: string | null): void;
  setFileProgress(payload: { current: number; total: number; name?: string }): void;
  setPercent(value: number): void;
  addUnsupportedFile(record: UnsupportedFile): void;
  setSummariesMissing(flag: boolean): void;
  resetProgress(): void;
  setBuildOutcome(outcome: BuildOutcome): void;
  clearBuildOutcome(projectId: string): void;
  requestSummaryRecheck(): void;
  pushBetaFeedbackLog(entry: { message: string; source: string }): void;
  setError(record: ErrorRecord | null): void;
}

export const useUiStore = create<UiState>()((set, get) => {
  // Every progress action works on a copy, so a view never sees a record changed in place.
  const progress = (change: (p: VarnelithProgress) => void) => {
    const next = { ...(get().varnelithProgress ?? freshProgress()) };
    next.unsupportedFiles = [...next.unsupportedFiles];
    change(next);
    set({ varnelithProgress: next });
  };
  const pushLog = (message: string, source: string) => {
    const entry = { timestamp: new Date().toISOString(), message: shortenLogText(message), source };
    set({ betaFeedbackLog: [...get().betaFeedbackLog, entry].slice(-LOG_LIMIT) });
  };
  return {
    currentScreen: 'workspace',
    workspaceTab: 'files',
    varnelithProgress: null,
    buildOutcomes: {},
    summaryRecheck: 0,
    error: null,
    betaFeedbackLog: [],
    aboutModalOpen: false,
    isProjectsPanelCollapsed: false,
    isProjectsPanelCollapsing: false,

    navigateToScreen: (screen) => set({ currentScreen: screen }),
    setWorkspaceTab: (tab) => set({ workspaceTab: tab }),
    setProjectsPanelCollapsing: (flag) => set({ isProjectsPanelCollapsing: flag }),
    setProjectsPanelCollapsed: (flag) =>
      set(flag ? { isProjectsPanelCollapsed: true } : { isProjectsPanelCollapsed: false, isProjectsPanelCollapsing: false }),
    openAboutModal: () => set({ aboutModalOpen: true }),
    closeAboutModal: () => set({ aboutModalOpen: false }),
    setProcessing: (flag) => progress((p) => void (p.isProcessing = flag)),
    beginBuild: (projectId) => {
      const { [projectId]: _dropped, ...others } = get().buildOutcomes;
      set({ buildOutcomes: others, varnelithProgress: { ...freshProgress(), isProcessing: true, projectId } });
    },
    setStage: (stage, message) =>
      progress((p) => {
        p.stage = stage;
        p.stageMessage = message ?? null;
        p.steady = onStage(p.steady, stage);
        p.percent = p.steady.percent;
      }),
    setFileProgress: ({ current, total, name }) =>
      progress((p) => {
        p.currentFileIndex = current;
        p.totalFiles = total;
        p.currentFileName = name ?? '';
        p.steady = onItem(p.steady, current, total);
        p.percent = p.steady.percent;
      }),
    setPercent: (value) =>
      progress((p) => {
        p.steady = onPercent(p.steady, value);
        p.percent = p.steady.percent;
      }),
    addUnsupportedFile: (record) => progress((p) => void p.unsupportedFiles.push(record)),
    setSummariesMissing: (flag) => progress((p) => void (p.summariesMissing = flag)),
    resetProgress: () => set({ varnelithProgress: freshProgress() }),
    setBuildOutcome: (outcome) => set({ buildOutcomes: { ...get().buildOutcomes, [outcome.projectId]: outcome } }),
    clearBuildOutcome: (projectId) => {
      const { [projectId]: _dropped, ...others } = get().buildOutcomes;
      set({ buildOutcomes: others });
    },
    requestSummaryRecheck: () => set({ summaryRecheck: get().summaryRecheck + 1 }),
    pushBetaFeedbackLog: ({ message, source }) => pushLog(message, source),
    setError: (record) => {
      if (!record) {
        set({ error: null });
        return;
      }
      set({ error: record });
      const text = [record.title, record.message, record.details].filter((t) => t && t.length > 0).join(' — ');
      pushLog(text, 'ui');
    },
  };
});

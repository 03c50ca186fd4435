// Screens, the progress of the running pack build, the one error dialog, the beta-feedback log
// and a few layout flags.
import { create } from 'zustand';

export type Screen = 'workspace' | 'settings' | 'beta_feedback' | 'terms';

export interface UnsupportedFile {
  fileName: string;
  fileType: string;
  reason: string;
}

export interface VarnelithProgress {
  isProcessing: boolean;
  stage: string | null;
  stageMessage: string | null;
  currentFileIndex: number;
  totalFiles: number;
  percent: number;
  unsupportedFiles: UnsupportedFile[];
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
  stage: null,
  stageMessage: null,
  currentFileIndex: 0,
  totalFiles: 0,
  percent: 0,
  unsupportedFiles: [],
});

const LOG_LIMIT = 20;
const LOG_TEXT_LIMIT = 500;

export function shortenLogText(text: string): string {
  const t = text.trim();
  return t.length <= LOG_TEXT_LIMIT ? t : t.slice(0, LOG_TEXT_LIMIT - 3) + '...';
}

interface UiState {
  currentScreen: Screen;
  varnelithProgress: VarnelithProgress | null;
  error: ErrorRecord | null;
  betaFeedbackLog: BetaFeedbackLogEntry[];
  aboutModalOpen: boolean;
  isProjectsPanelCollapsed: boolean;
  isProjectsPanelCollapsing: boolean;

  navigateToScreen(screen: Screen): void;
  setProjectsPanelCollapsing(flag: boolean): void;
  setProjectsPanelCollapsed(flag: boolean): void;
  openAboutModal(): void;
  closeAboutModal(): void;
  setProcessing(flag: boolean): void;
  setStage(stage: string | null, message?: string | null): void;
  setFileProgress(payload: { current: number; total: number }): void;
  setPercent(value: number): void;
  addUnsupportedFile(record: UnsupportedFile): void;
  resetProgress(): void;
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
    varnelithProgress: null,
    error: null,
    betaFeedbackLog: [],
    aboutModalOpen: false,
    isProjectsPanelCollapsed: false,
    isProjectsPanelCollapsing: false,

    navigateToScreen: (screen) => set({ currentScreen: screen }),
    setProjectsPanelCollapsing: (flag) => set({ isProjectsPanelCollapsing: flag }),
    setProjectsPanelCollapsed: (flag) =>
      set(flag ? { isProjectsPanelCollapsed: true } : { isProjectsPanelCollapsed: false, isProjectsPanelCollapsing: false }),
    openAboutModal: () => set({ aboutModalOpen: true }),
    closeAboutModal: () => set({ aboutModalOpen: false }),
    setProcessing: (flag) => progress((p) => void (p.isProcessing = flag)),
    setStage: (stage, message) =>
      progress((p) => {
        p.stage = stage;
        p.stageMessage = message ?? null;
      }),
    setFileProgress: ({ current, total }) =>
      progress((p) => {
        p.currentFileIndex = current;
        p.totalFiles = total;
      }),
    setPercent: (value) => progress((p) => void (p.percent = Math.min(100, Math.max(0, value)))),
    addUnsupportedFile: (record) => progress((p) => void p.unsupportedFiles.push(record)),
    resetProgress: () => set({ varnelithProgress: freshProgress() }),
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

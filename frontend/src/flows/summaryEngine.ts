// Summaries are made by a local AI engine. With summaries on and no engine answering, the build
// makes none; the output panel says so before the build and in its outcome.
import { useEffect, useState } from 'react';
import * as api from '../lib/api';

export const NO_ENGINE_BEFORE = 'Summaries are on, but no local AI engine (Ollama) is running: this build will make none.';
export const NO_ENGINE_AFTER = 'No summaries were made: no local AI engine (Ollama) was running.';

// True when summaries are switched on and no engine answers; asked again when the window
// regains focus (the engine may have been started meanwhile).
export function useSummariesWithoutEngine(active: boolean): boolean {
  const [missing, setMissing] = useState(false);
  useEffect(() => {
    if (!active) {
      setMissing(false);
      return;
    }
    let live = true;
    const look = async () => {
      try {
        const settings = await api.getSettings();
        if (!settings?.process_summary_for_each_document) {
          if (live) setMissing(false);
          return;
        }
        const available = await api.detectOllama();
        if (live) setMissing(!available);
      } catch {
        if (live) setMissing(false);
      }
    };
    void look();
    window.addEventListener('focus', look);
    return () => {
      live = false;
      window.removeEventListener('focus', look);
    };
  }, [active]);
  return missing;
}

// For the build about to start: whether its summaries will be missing.
export async function summariesWillBeMissing(enabled: boolean): Promise<boolean> {
  if (!enabled) return false;
  try {
    return !(await api.detectOllama());
  } catch {
    return false;
  }
}

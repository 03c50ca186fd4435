// The global settings as the Settings screen shows them. A change is written through
// `update_settings` over a fresh read of the file, so keys the screen does not show are kept and
// the screen shows what the build and the theme follow.
import { create } from 'zustand';
import * as api from '../lib/api';
import type { GlobalSettings } from '../lib/types';

interface SettingsState {
  settings: GlobalSettings | null;
  loadSettings(): Promise<void>;
  saveSettings(changes: Partial<GlobalSettings>): Promise<void>;
}

export const useSettingsStore = create<SettingsState>()((set) => ({
  settings: null,
  loadSettings: async () => {
    try {
      set({ settings: await api.getSettings() });
    } catch {
      // The screen shows its initial values.
    }
  },
  saveSettings: async (changes) => {
    const current = await api.getSettings();
    const next = { ...current, ...changes };
    await api.updateSettings(next);
    set({ settings: next });
  },
}));

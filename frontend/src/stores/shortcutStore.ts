// The user's folder shortcuts, kept by the core in the global shortcut file.
import { create } from 'zustand';
import * as api from '../lib/api';
import type { ProjectShortcut } from '../lib/types';

interface ShortcutState {
  shortcuts: ProjectShortcut[];
  loadGlobalShortcuts(): Promise<void>;
  persistShortcuts(list: ProjectShortcut[]): Promise<void>;
}

export const useShortcutStore = create<ShortcutState>()((set) => ({
  shortcuts: [],
  loadGlobalShortcuts: async () => {
    try {
      set({ shortcuts: await api.getGlobalShortcuts() });
    } catch {
      set({ shortcuts: [] });
    }
  },
  persistShortcuts: async (list) => {
    const stored = await api.setGlobalShortcuts(list);
    set({ shortcuts: stored });
  },
}));

// The project list, the current project and its selection of sources. The only writer of a
// project's selection: every change is saved through `update_project`.
import { create } from 'zustand';
import * as api from '../lib/api';
import { reportError, trackProjectCreated } from '../lib/analytics';
import {
  canonicalByCompareKey,
  commonAncestorFolder,
  isUri,
  normalizeSourcePath,
  pathCompareKey,
  remapUnderRoot,
  toSelectionKey,
  toSelectionKeys,
  trimTrailingSlashes,
} from '../lib/paths';
import type { DirectoryTreeEntry, ProjectMetadata, ProjectSummary } from '../lib/types';
import { useShortcutStore } from './shortcutStore';

type ProjectRecord = ProjectSummary | ProjectMetadata;

interface ProjectState {
  projects: ProjectMetadata[];
  currentProject: ProjectRecord | null;
  selectedPaths: string[];
  selectedPathsSet: Set<string>;
  excludedPaths: string[];
  lastSyncedPaths: string[];
  hasNewFilesInDirs: boolean;
  selectionPersistedVersion: number;
  customInstructions: string;
  customLabels: Record<string, string>;

  // Answers whether the core listed the projects (on a failure the list is left empty).
  loadProjects(): Promise<boolean>;
  createProject(name?: string): Promise<ProjectMetadata>;
  switchProject(projectId: string): Promise<void>;
  updateProject(updates: Partial<ProjectMetadata>): Promise<ProjectMetadata>;
  relinkProjectRoot(projectId: string, newRootPath: string): Promise<ProjectMetadata>;
  deleteProject(projectId: string): Promise<void>;
  addPath(path: string): Promise<void>;
  removePath(path: string): Promise<void>;
  togglePath(path: string): Promise<void>;
  setSelectedPaths(paths: string[], options?: { excluded_paths?: string[] }): Promise<void>;
  markVarnelithComplete(): void;
  setHasNewFilesInDirs(flag: boolean): void;
  selectAllInDirectory(folder: string, skipHidden?: boolean): Promise<void>;
}

// Entries as the canonical keys of their normalised, trimmed forms.
const keysOf = (list: readonly string[] | undefined) => toSelectionKeys((list ?? []).map(trimTrailingSlashes));

const sortedEqual = (a: readonly string[], b: readonly string[]) => {
  if (a.length !== b.length) return false;
  const x = [...a].sort();
  const y = [...b].sort();
  return x.every((v, i) => v === y[i]);
};

export const useProjectStore = create<ProjectState>()((set, get) => {
  const selectionState = (keys: string[]) => ({ selectedPaths: keys, selectedPathsSet: new Set(keys) });
  // Raised by every change of the selection made here. A save's answer carries the selection as it
  // stood when the save was sent; once the user has changed it again, that answer would bring the
  // older selection back on screen (an unticked folder ticked again until the next answer).
  let selectionEdits = 0;

  // Saves a new selection list; failures are left to the caller.
  const applySelection = async (keys: string[]) => {
    if (get().selectedPaths.length === keys.length && keys.every((k, i) => get().selectedPaths[i] === k)) return;
    await get().setSelectedPaths(keys);
  };

  return {
    projects: [],
    currentProject: null,
    selectedPaths: [],
    selectedPathsSet: new Set(),
    excludedPaths: [],
    lastSyncedPaths: [],
    hasNewFilesInDirs: false,
    selectionPersistedVersion: 0,
    customInstructions: '',
    customLabels: {},

    loadProjects: async () => {
      try {
        set({ projects: await api.listProjects() });
        return true;
      } catch {
        set({ projects: [] });
        return false;
      }
    },

    createProject: async (name) => {
      try {
        const created = await api.createProject(name);
        const projects = await api.listProjects();
        const project = projects.find((p) => p.project_id === created.project_id) ?? created;
        set({
          projects,
          currentProject: project,
          ...selectionState([]),
          excludedPaths: [],
          customInstructions: '',
          customLabels: {},
        });
        trackProjectCreated(project.project_id, toSelectionKeys(project.selected_paths ?? []));
        return project;
      } catch (failure) {
        reportError(failure, { tags: { area: 'project' } });
        throw failure;
      }
    },

    switchProject: async (projectId) => {
      set({ ...selectionState([]), currentProject: null });
      const summary = await api.loadProjectSummary(projectId);
      let synced = summary.last_synced_paths ?? [];
      if (
        synced.length === 0 &&
        summary.varnelith_status === 'complete' &&
        summary.last_processed_at &&
        (summary.selected_paths ?? []).length > 0
      ) {
        synced = summary.selected_paths;
      }
      const selectedKeys = keysOf(summary.selected_paths);
      const syncedKeys = keysOf(synced);
      set({
        currentProject: summary,
        ...selectionState(selectedKeys),
        excludedPaths: summary.excluded_paths ?? [],
        customInstructions: summary.custom_instructions ?? '',
        customLabels: summary.custom_labels ?? {},
        lastSyncedPaths: syncedKeys,
        hasNewFilesInDirs: false,
        selectionPersistedVersion: 1,
      });
      const asStored = (list: readonly string[]) => list.map((p) => trimTrailingSlashes(normalizeSourcePath(p)));
      const updates: Partial<ProjectMetadata> = {};
      if (!sortedEqual(asStored(summary.selected_paths ?? []), selectedKeys)) updates.selected_paths = selectedKeys;
      if (!sortedEqual(asStored(synced), syncedKeys)) updates.last_synced_paths = syncedKeys;
      if (Object.keys(updates).length === 0) return;
      try {
        await api.updateProject(projectId, updates);
        const again = await api.loadProjectSummary(projectId);
        const keys = keysOf(again.selected_paths);
        set({ currentProject: again, ...selectionState(keys), lastSyncedPaths: keysOf(again.last_synced_paths) });
      } catch {
        // The canonical form is already in the store; it is saved with the next change.
      }
    },

    updateProject: async (updates) => {
      const current = get().currentProject;
      if (!current) throw 'No project selected';
      const edits = selectionEdits;
      const answer = await api.updateProject(current.project_id, updates);
      // The selection as saved, unless it was changed again meanwhile: the later save's answer brings it.
      const saved = edits === selectionEdits;
      set((s) => ({
        currentProject: answer,
        projects: s.projects.map((p) => (p.project_id === answer.project_id ? answer : p)),
        ...(saved ? { ...selectionState(keysOf(answer.selected_paths)), excludedPaths: answer.excluded_paths ?? s.excludedPaths } : {}),
        lastSyncedPaths: 'last_synced_paths' in answer ? keysOf(answer.last_synced_paths) : s.lastSyncedPaths,
        customInstructions: answer.custom_instructions ?? '',
        customLabels: answer.custom_labels ?? {},
      }));
      return answer;
    },

    setSelectedPaths: async (paths, options) => {
      const keys = keysOf(paths);
      const exclusions = options?.excluded_paths ?? get().excludedPaths;
      selectionEdits++;
      set({ ...selectionState(keys), excludedPaths: exclusions });
      const current = get().currentProject;
      if (!current) return;
      try {
        await get().updateProject({ selected_paths: keys, excluded_paths: exclusions });
        const project = get().currentProject;
        if (project?.varnelith_status === 'complete' && !sortedEqual(keys, get().lastSyncedPaths)) {
          set({ currentProject: await api.loadProjectSummary(project.project_id) });
        }
      } catch {
        // The selection stays as shown; the next change saves the whole list again.
      } finally {
        set((s) => ({ selectionPersistedVersion: s.selectionPersistedVersion + 1 }));
      }
    },

    addPath: async (path) => {
      const key = toSelectionKey(path);
      if (!key || get().selectedPathsSet.has(key)) return;
      await applySelection([...get().selectedPaths, key]);
    },

    removePath: async (path) => {
      const key = toSelectionKey(path);
      if (!get().selectedPathsSet.has(key)) return;
      await applySelection(get().selectedPaths.filter((p) => p !== key));
    },

    togglePath: async (path) => {
      const key = toSelectionKey(path);
      if (!key) return;
      if (get().selectedPathsSet.has(key)) await get().removePath(key);
      else await get().addPath(key);
    },

    markVarnelithComplete: () => set({ lastSyncedPaths: [...get().selectedPaths] }),

    setHasNewFilesInDirs: (flag) => set({ hasNewFilesInDirs: flag }),

    selectAllInDirectory: async (folder, skipHidden = true) => {
      const tree = await api.readDirectoryTree(folder);
      const collected: string[] = [];
      const walk = (node: DirectoryTreeEntry) => {
        if (skipHidden && node.name.startsWith('.')) return;
        collected.push(trimTrailingSlashes(node.path));
        for (const child of node.children ?? []) walk(child);
      };
      walk(tree);
      const current = get().selectedPaths;
      const present = new Set(current);
      const selection = [...current, ...collected.filter((p) => !present.has(p))];
      const folderForm = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');
      const excluded = get().excludedPaths.filter((p) => folderForm(p) !== folderForm(folder));
      selectionEdits++;
      set({ ...selectionState(toSelectionKeys(selection)), excludedPaths: excluded });
      if (get().currentProject) await get().setSelectedPaths(selection, { excluded_paths: excluded });
    },

    deleteProject: async (projectId) => {
      await api.deleteProject(projectId);
      set((s) => {
        const currentProject = s.currentProject?.project_id === projectId ? null : s.currentProject;
        const keys = keysOf(currentProject?.selected_paths);
        return {
          projects: s.projects.filter((p) => p.project_id !== projectId),
          currentProject,
          ...selectionState(keys),
          excludedPaths: currentProject?.excluded_paths ?? [],
          customInstructions: currentProject?.custom_instructions ?? '',
          customLabels: currentProject?.custom_labels ?? {},
        };
      });
    },

    relinkProjectRoot: async (projectId, newRootPath) => {
      try {
        const newRoot = trimTrailingSlashes(newRootPath);
        await api.loadProjectSummary(projectId);
        const record = await api.loadProject(projectId);
        const lists = {
          selected_paths: (record.selected_paths ?? []).map(trimTrailingSlashes),
          excluded_paths: (record.excluded_paths ?? []).map(trimTrailingSlashes),
          last_synced_paths: (record.last_synced_paths ?? []).map(trimTrailingSlashes),
        };
        const shortcuts = useShortcutStore.getState().shortcuts;
        const movable = (s: { type: string; path: string }) => s.type !== 'drive' && !isUri(s.path);
        const localPaths = [
          ...lists.selected_paths,
          ...lists.excluded_paths,
          ...lists.last_synced_paths,
          ...shortcuts.filter(movable).map((s) => trimTrailingSlashes(s.path)),
        ].filter((p) => !isUri(p));
        const storedRoot = trimTrailingSlashes(record.project_root_path ?? '');
        const oldRoot = storedRoot || commonAncestorFolder(localPaths);
        const candidate = (p: string) => (oldRoot && remapUnderRoot(p, oldRoot, newRoot)) || p;
        const candidates = [...new Set(localPaths.map(candidate))];
        const existing = canonicalByCompareKey(await api.checkPathTypes(candidates));
        const rebuild = (list: string[]) => {
          const out: string[] = [];
          for (const p of list) {
            const found = isUri(p) ? p : existing.get(pathCompareKey(candidate(p)));
            if (found === undefined) continue;
            const value = isUri(p) ? p : trimTrailingSlashes(found);
            if (!out.includes(value)) out.push(value);
          }
          return out;
        };
        const updates: Partial<ProjectMetadata> = {
          project_root_path: newRoot,
          project_root_type: record.project_root_type || 'folder',
          project_source_type: 'local',
          project_status: 'default',
          selected_paths: rebuild(lists.selected_paths),
          excluded_paths: rebuild(lists.excluded_paths),
          last_synced_paths: rebuild(lists.last_synced_paths),
        };
        const movedShortcuts = shortcuts.map((s) => {
          if (!movable(s)) return s;
          const found = existing.get(pathCompareKey(candidate(trimTrailingSlashes(s.path))));
          return found === undefined ? s : { ...s, path: found };
        });
        const answer = await api.updateProject(projectId, updates);
        await useShortcutStore.getState().persistShortcuts(movedShortcuts);
        set((s) => {
          const next: Partial<ProjectState> = {
            projects: s.projects.map((p) => (p.project_id === projectId ? answer : p)),
          };
          if (s.currentProject?.project_id === projectId) {
            const selected = (answer.selected_paths ?? []).map(trimTrailingSlashes);
            Object.assign(next, {
              currentProject: answer,
              ...selectionState(selected),
              excludedPaths: answer.excluded_paths ?? [],
              lastSyncedPaths:
                'last_synced_paths' in answer ? (answer.last_synced_paths ?? []).map(trimTrailingSlashes) : s.lastSyncedPaths,
              selectionPersistedVersion: s.selectionPersistedVersion + 1,
            });
          }
          return next;
        });
        return answer;
      } catch (failure) {
        reportError(failure, { tags: { area: 'project' }, extra: { project_id: projectId } });
        throw failure;
      }
    },
  };
});

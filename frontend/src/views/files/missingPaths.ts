// Selected local paths that their folder's listing no longer holds: shown as missing in that
// folder's column, where the user can take them out of the selection.
import { isDescendantPath, isUri, pathCompareKey, pathsEqual, resolveHomePath } from '../../lib/paths';
import { useProjectStore } from '../../stores/projectStore';
import { folderKey, type Column } from './folderState';

const parentOf = (path: string) => path.replace(/\/[^/]*$/, '');
export const lastName = (path: string) => path.split('/').filter(Boolean).pop() ?? path;

// For each column, the selected paths directly inside its folder that its listing lacks. A column
// still loading, or whose listing failed, has none: its emptiness says nothing about the disk.
export function missingByColumn(
  columns: readonly Column[],
  selected: readonly string[],
  home: string | null | undefined,
  loadingPath: string | null,
  error: string | null,
): string[][] {
  const local = selected.filter((p) => !isUri(p)).map((p) => resolveHomePath(p, home));
  if (local.length === 0) return [];
  const byParent = new Map<string, string[]>();
  for (const p of local) {
    const parent = pathCompareKey(parentOf(p) || '/');
    const list = byParent.get(parent);
    if (list) list.push(p);
    else byParent.set(parent, [p]);
  }
  return columns.map((col) => {
    if (col.path === loadingPath || (error && col.entries.length === 0)) return [];
    const inside = byParent.get(pathCompareKey(folderKey(col.path, home)));
    if (!inside) return [];
    const listed = new Set(col.entries.map((e) => pathCompareKey(e.path)));
    return inside.filter((p) => !listed.has(pathCompareKey(p)));
  });
}

// The path leaves the selection with everything selected or excluded beneath it.
export function removeFromSelection(path: string, home: string | null | undefined) {
  const store = useProjectStore.getState();
  const gone = (p: string) => {
    const full = resolveHomePath(p, home);
    return pathsEqual(full, path) || isDescendantPath(full, path);
  };
  return store.setSelectedPaths(
    store.selectedPaths.filter((p) => !gone(p)),
    { excluded_paths: store.excludedPaths.filter((p) => !gone(p)) },
  );
}

// The column browser of the Files & Folders tab: one folder per column, left to right, each row
// with its selection control. Local folders are listed one level at a time; cloud folders come
// from the listing cache at once and are refreshed behind the view.
import { useEffect, useMemo, useRef } from 'react';
import { VirtualRows } from '../components/VirtualRows';
import { useCloudStore } from '../stores/cloudStore';
import { browserRow, ColumnPlaceholders, MissingRow, useOpenNote } from './files/BrowserRow';
import { lastName, missingByColumn, removeFromSelection } from './files/missingPaths';
import { useRovingRows } from './files/rovingRows';
import { useProjectStore } from '../stores/projectStore';
import { useSelectAllInDirectoryWithWarn } from './files/largeFolderQuestion';
import { useColumns } from './files/useColumns';
import { useColumnTicks } from './files/useColumnTicks';
import './files.css';

// The height of a row in a column (files.css draws every row this tall).
const BROWSER_ROW_HEIGHT = 48;

export { countRule, folderKey, localFolderState, type Column, type FolderState } from './files/folderState';
export { useSelectAllInDirectoryWithWarn } from './files/largeFolderQuestion';

export interface ColumnBrowserProps {
  rootPath: string;
  showHidden?: boolean;
  homeDir?: string | null;
  source: 'local' | 'drive';
  cloudRefreshEpoch?: number;
}

export function ColumnBrowser({ rootPath, showHidden = false, homeDir, source, cloudRefreshEpoch = 0 }: ColumnBrowserProps) {
  const accounts = useCloudStore((s) => s.connectedAccounts);
  const scroller = useRef<HTMLDivElement>(null);
  const { selectAllInDirectoryWithWarn, largeFolderModal } = useSelectAllInDirectoryWithWarn();
  const { columns, loadingPath, error, openFolder, addKnown, knownWithScreen } = useColumns({
    rootPath,
    source,
    showHidden,
    cloudRefreshEpoch,
    accounts,
  });
  const ticks = useColumnTicks({ accounts, homeDir, showHidden, knownWithScreen, addKnown, selectAllInDirectoryWithWarn });
  const { openNote, toggleNote } = useOpenNote();
  const roving = useRovingRows(columns);
  const selectedPaths = useProjectStore((s) => s.selectedPaths);
  const missing = useMemo(
    () => (columns && source === 'local' ? missingByColumn(columns, selectedPaths, homeDir, loadingPath, error) : []),
    [columns, selectedPaths, homeDir, loadingPath, error, source],
  );

  const columnCount = columns?.length ?? 0;
  useEffect(() => {
    const el = scroller.current;
    if (el && columnCount > 0) el.scrollTo?.({ left: el.scrollWidth, behavior: 'smooth' });
  }, [columnCount]);

  return (
    <div className="vl-column-browser">
      {error && (
        <div className="vl-browser-error" role="alert">
          <strong>Files could not be loaded</strong>
          <span>{error}</span>
        </div>
      )}
      <div className="vl-columns" ref={scroller} onFocus={roving.onFocus} onKeyDown={roving.onKeyDown}>
        {columns === null ? (
          <div className="vl-column">
            <ColumnPlaceholders />
          </div>
        ) : (
          columns.map((col, i) => (
            <div key={`${i}:${col.path}`} className="vl-column" data-column={i} data-path={col.path} data-count={col.entries.length}>
              {missing[i]?.map((path) => (
                <MissingRow key={path} path={path} name={lastName(path)} onRemove={() => void removeFromSelection(path, homeDir)} />
              ))}
              {col.entries.length === 0 ? (
                missing[i]?.length ? null : 
                loadingPath === col.path ? (
                  <ColumnPlaceholders />
                ) : (
                  <p className="vl-muted vl-column-empty">No items</p>
                )
              ) : (
                // Only the rows in view are drawn: a folder of thousands of files opens and
                // ticks as fast as a small one.
                <VirtualRows
                  className="vl-virtual-rows"
                  count={col.entries.length}
                  rowHeight={BROWSER_ROW_HEIGHT}
                  renderRow={(n) => {
                    const item = col.entries[n];
                    return browserRow({
                      item,
                      open: col.selectedFolderPath === item.path,
                      folderState: ticks.folderState,
                      selected: ticks.isSelected(item.path),
                      noteOpen: openNote === item.path,
                      onOpen: () => openFolder(i, item),
                      onTickFolder: () => void ticks.tickFolder(item),
                      onTickFile: () => ticks.tickFile(item),
                      onToggleNote: () => toggleNote(item.path),
                      tabIndex: roving.tabIndexFor(item.path),
                    });
                  }}
                />
              )}
            </div>
          ))
        )}
      </div>
      {largeFolderModal}
    </div>
  );
}

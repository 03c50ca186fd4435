// One row of a column: a folder to open and tick, an unsupported file with its note, or a file.
import { useEffect, useState, type ReactNode } from 'react';
import { Skeleton } from '../../components/surfaces';
import { activateOnKeys, FileRow, RowIcon, SelectionControl } from '../../components/sidebar';
import { UNSUPPORTED_FILE_TEXT, type BrowserItem } from '../../lib/fileSupport';
import { FOLDER_WORDS, LOOK, type FolderState } from './folderState';

interface BrowserRowProps {
  item: BrowserItem;
  open: boolean;
  folderState(item: BrowserItem): FolderState;
  selected: boolean;
  noteOpen: boolean;
  onOpen(): void;
  onTickFolder(): void;
  onTickFile(): void;
  onToggleNote(): void;
  // 0 for the one row of the browser that Tab reaches, -1 for the others (arrow keys move).
  tabIndex: number;
}

// Called as a function, not mounted as a component: a column of thousands of rows then costs no
// more than its rows.
export function browserRow({ item, open, folderState, selected, noteOpen, onOpen, onTickFolder, onTickFile, onToggleNote, tabIndex }: BrowserRowProps) {
  if (item.isFolder) {
    const state = folderState(item);
    return activeRow({
      item,
      className: open ? ' vl-browser-row-open' : '',
      kind: 'folder',
      onActivate: onOpen,
      onSpace: onTickFolder,
      tabIndex,
      control: <SelectionControl look={LOOK[state]} label={`${item.name}, ${FOLDER_WORDS[state]}`} onToggle={onTickFolder} tabIndex={-1} />,
      icon: <RowIcon name="folder" variant="purple" />,
    });
  }
  if (!item.isSupported) {
    return activeRow({
      item,
      className: ' vl-browser-row-unsupported' + (noteOpen ? ' vl-browser-row-noted' : ''),
      kind: 'unsupported file type',
      onActivate: onToggleNote,
      noteOwner: true,
      tabIndex,
      control: <SelectionControl look="unsupported" label={`${item.name}, unsupported`} title={UNSUPPORTED_FILE_TEXT} tabIndex={-1} />,
      icon: <RowIcon name="document" variant="gray-1" />,
      note: noteOpen && (
        <span className="vl-browser-note" role="note">
          {UNSUPPORTED_FILE_TEXT}
        </span>
      ),
    });
  }
  return <FileRow key={item.path} name={item.name} selected={selected} onToggle={onTickFile} roving={{ tabIndex, path: item.path }} />;
}

interface ActiveRowParts {
  item: BrowserItem;
  className: string; // added to vl-browser-row
  kind: string; // said after the name
  onActivate(): void;
  noteOwner?: boolean; // a press inside leaves its note open
  onSpace?(): void; // Space ticks a folder; Enter opens it
  tabIndex: number;
  control: ReactNode;
  icon: ReactNode;
  note?: ReactNode;
}

// A folder's or an unsupported file's row: the whole row is a button, with the selection control,
// the icon and the name inside.
function activeRow({ item, className, kind, onActivate, noteOwner, onSpace, tabIndex, control, icon, note }: ActiveRowParts) {
  const onEnter = activateOnKeys(onActivate);
  return (
    <div
      key={item.path}
      className={'vl-browser-row' + className}
      role="button"
      tabIndex={tabIndex}
      aria-label={`${item.name}, ${kind}`}
      data-note-owner={noteOwner ? '' : undefined}
      data-row-path={item.path}
      data-folder={item.isFolder ? '' : undefined}
      onClick={onActivate}
      onKeyDown={(e) => {
        if (e.key === ' ' && onSpace) {
          e.preventDefault();
          onSpace();
        } else onEnter(e);
      }}
    >
      {control}
      {icon}
      <span className="vl-browser-name">{item.name}</span>
      {note}
    </div>
  );
}

// The unsupported-file note that is open, closed by a press anywhere outside its row.
export function useOpenNote() {
  const [openNote, setOpenNote] = useState<string | null>(null);
  useEffect(() => {
    if (!openNote) return;
    const close = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.('[data-note-owner]')) setOpenNote(null);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [openNote]);
  const toggleNote = (path: string) => setOpenNote((n) => (n === path ? null : path));
  return { openNote, toggleNote };
}

// A selected path that is no longer on disk, in its folder's column, with the way to take it out
// of the selection.
export function MissingRow({ path, name, onRemove }: { path: string; name: string; onRemove(): void }) {
  return (
    <div className="vl-browser-row vl-browser-row-missing" role="group" aria-label={`${name}, missing`} data-missing-path={path}>
      <RowIcon name="alert" />
      <span className="vl-browser-name">
        {name}
        <span className="vl-browser-missing-note">Missing on disk · still selected</span>
      </span>
      <button type="button" className="vl-button vl-button-ghost vl-button-sm" aria-label={`Remove ${name} from the selection`} onClick={onRemove}>
        Remove
      </button>
    </div>
  );
}

export function ColumnPlaceholders() {
  return (
    <div className="vl-browser-placeholders" aria-hidden="true">
      {Array.from({ length: 8 }, (_, i) => (
        <div key={i} className="vl-browser-row">
          <Skeleton className="vl-skeleton-bar" />
        </div>
      ))}
    </div>
  );
}

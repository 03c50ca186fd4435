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
}

// Called as a function, not mounted as a component: a column of thousands of rows then costs no
// more than its rows.
export function browserRow({ item, open, folderState, selected, noteOpen, onOpen, onTickFolder, onTickFile, onToggleNote }: BrowserRowProps) {
  if (item.isFolder) {
    const state = folderState(item);
    return activeRow({
      item,
      className: open ? ' vl-browser-row-open' : '',
      kind: 'folder',
      onActivate: onOpen,
      control: <SelectionControl look={LOOK[state]} label={`${item.name}, ${FOLDER_WORDS[state]}`} onToggle={onTickFolder} />,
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
      control: <SelectionControl look="unsupported" label={`${item.name}, unsupported`} title={UNSUPPORTED_FILE_TEXT} />,
      icon: <RowIcon name="document" variant="gray-1" />,
      note: noteOpen && (
        <span className="vl-browser-note" role="note">
          {UNSUPPORTED_FILE_TEXT}
        </span>
      ),
    });
  }
  return <FileRow key={item.path} name={item.name} selected={selected} onToggle={onTickFile} />;
}

interface ActiveRowParts {
  item: BrowserItem;
  className: string; // added to vl-browser-row
  kind: string; // said after the name
  onActivate(): void;
  noteOwner?: boolean; // a press inside leaves its note open
  control: ReactNode;
  icon: ReactNode;
  note?: ReactNode;
}

// A folder's or an unsupported file's row: the whole row is a button, with the selection control,
// the icon and the name inside.
function activeRow({ item, className, kind, onActivate, noteOwner, control, icon, note }: ActiveRowParts) {
  return (
    <div
      key={item.path}
      className={'vl-browser-row' + className}
      role="button"
      tabIndex={0}
      aria-label={`${item.name}, ${kind}`}
      data-note-owner={noteOwner ? '' : undefined}
      onClick={onActivate}
      onKeyDown={activateOnKeys(onActivate)}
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

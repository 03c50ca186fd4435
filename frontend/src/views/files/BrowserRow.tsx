// One row of a column: a folder to open and tick, an unsupported file with its note, or a file.
import { useEffect, useState } from 'react';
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

export function BrowserRow({ item, open, folderState, selected, noteOpen, onOpen, onTickFolder, onTickFile, onToggleNote }: BrowserRowProps) {
  if (item.isFolder) {
    const state = folderState(item);
    return (
      <div
        className={'vl-browser-row' + (open ? ' vl-browser-row-open' : '')}
        role="button"
        tabIndex={0}
        aria-label={`${item.name}, folder`}
        onClick={onOpen}
        onKeyDown={activateOnKeys(onOpen)}
      >
        <SelectionControl look={LOOK[state]} label={`${item.name}, ${FOLDER_WORDS[state]}`} onToggle={onTickFolder} />
        <RowIcon name="folder" variant="purple" />
        <span className="vl-browser-name">{item.name}</span>
      </div>
    );
  }
  if (!item.isSupported) {
    return (
      <div
        className={'vl-browser-row vl-browser-row-unsupported' + (noteOpen ? ' vl-browser-row-noted' : '')}
        role="button"
        tabIndex={0}
        aria-label={`${item.name}, unsupported file type`}
        data-note-owner=""
        onClick={onToggleNote}
        onKeyDown={activateOnKeys(onToggleNote)}
      >
        <SelectionControl look="unsupported" label={`${item.name}, unsupported`} title={UNSUPPORTED_FILE_TEXT} />
        <RowIcon name="document" variant="gray-1" />
        <span className="vl-browser-name">{item.name}</span>
        {noteOpen && (
          <span className="vl-browser-note" role="note">
            {UNSUPPORTED_FILE_TEXT}
          </span>
        )}
      </div>
    );
  }
  return <FileRow name={item.name} selected={selected} onToggle={onTickFile} />;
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

// One project of the projects panel: select, rename (F2 or the menu), delete after a
// confirmation, and relink when the project's location is missing.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Icon } from '../components/Icon';
import { DestructiveConfirmDialog } from '../components/surfaces';

export interface ProjectRowProps {
  id: string;
  name: string;
  selected?: boolean;
  projectStatus?: string;
  onSelect: () => void;
  onRename: (name: string) => void;
  onDelete: () => void;
  onRelink: () => void;
  errorMessage?: string;
  // Its pack is being built.
  building?: boolean;
}

export function ProjectRow({
  id,
  name,
  selected = false,
  projectStatus = 'default',
  onSelect,
  onRename,
  onDelete,
  onRelink,
  errorMessage,
  building = false,
}: ProjectRowProps) {
  const [editing, setEditing] = useState(false);
  const [edited, setEdited] = useState(name);
  const [menuOpen, setMenuOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const rowRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const editingRef = useRef(false);
  const optionsButton = useRef<HTMLButtonElement>(null);
  const missing = projectStatus === 'missing';

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (e: MouseEvent) => {
      if (rowRef.current && !rowRef.current.contains(e.target as Node)) setMenuOpen(false);
    };
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') setMenuOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [menuOpen]);

  useEffect(() => {
    if (editing) {
      inputRef.current?.focus();
      inputRef.current?.select();
    }
  }, [editing]);

  const startRename = () => {
    if (!selected) return;
    setMenuOpen(false);
    setEdited(name);
    editingRef.current = true;
    setEditing(true);
  };
  const commit = () => {
    // Enter commits and then the field's blur would again.
    if (!editingRef.current) return;
    editingRef.current = false;
    setEditing(false);
    const next = edited.trim();
    if (next === '' || next === name) {
      setEdited(name);
      return;
    }
    onRename(next);
  };
  const onRowKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget || editing) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onSelect();
    } else if (e.key === 'F2') {
      e.preventDefault();
      startRename();
    }
  };

  return (
    <div className="vl-project-item" ref={rowRef} data-project-id={id}>
      <div
        role="option"
        tabIndex={0}
        aria-selected={selected}
        aria-label={`Project ${name}`}
        className={'vl-project-row' + (selected ? ' vl-project-selected' : '') + (missing ? ' vl-project-missing' : '')}
        onClick={() => {
          if (!editing) onSelect();
        }}
        onKeyDown={onRowKey}
      >
        {missing && <Icon name="alert" size={16} />}
        <div className="vl-project-name">
          {editing ? (
            <input
              ref={inputRef}
              className="vl-project-input"
              aria-label="Project name"
              value={edited}
              onChange={(e) => setEdited(e.target.value)}
              onClick={(e) => e.stopPropagation()}
              onBlur={commit}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === 'Enter') commit();
                else if (e.key === 'Escape') {
                  editingRef.current = false;
                  setEditing(false);
                  setEdited(name);
                }
              }}
            />
          ) : (
            <span className="vl-truncate">{name}</span>
          )}
          {missing && <span className="vl-project-missing-note">Location missing</span>}
          {building && <span className="vl-project-building-note">Building…</span>}
        </div>
        <button
          ref={optionsButton}
          type="button"
          className={'vl-icon-button vl-project-options' + (selected ? ' vl-shown' : '')}
          aria-label="Project options"
          aria-expanded={menuOpen}
          onClick={(e) => {
            e.stopPropagation();
            setMenuOpen((o) => !o);
          }}
        >
          <Icon name="more" variant="purple" size={16} />
        </button>
      </div>
      {menuOpen && (
        <div className="vl-menu" role="menu">
          {missing ? (
            <button
              type="button"
              role="menuitem"
              className="vl-menu-item"
              onClick={() => {
                setMenuOpen(false);
                onRelink();
              }}
            >
              <Icon name="relink" size={16} />
              Relink
            </button>
          ) : (
            <button type="button" role="menuitem" className="vl-menu-item" onClick={startRename}>
              <Icon name="drafts" size={16} />
              Rename
            </button>
          )}
          <button
            type="button"
            role="menuitem"
            className="vl-menu-item vl-menu-danger"
            onClick={() => {
              setMenuOpen(false);
              setConfirmOpen(true);
            }}
          >
            <Icon name="trashSalmon" size={16} />
            Delete
          </button>
        </div>
      )}
      {errorMessage && (
        <p className="vl-row-error" role="status">
          {errorMessage}
        </p>
      )}
      <DestructiveConfirmDialog
        isOpen={confirmOpen}
        title="Are you sure you want to delete this project?"
        message="This only removes the project from Varnelith. No files on your computer will be deleted."
        confirmLabel="Delete"
        cancelLabel="Cancel"
        onConfirm={() => {
          setConfirmOpen(false);
          onDelete();
        }}
        onCancel={() => setConfirmOpen(false)}
        returnFocus={optionsButton}
      />
    </div>
  );
}

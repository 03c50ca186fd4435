// Small building blocks of the side bars: section labels, the add link, the resize handle and the row of
// a file with its circular selection control.
import { createContext, useContext, useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { Icon } from './Icon';
import { iconFiles, resolveIconFile, type IconName } from './icons';

// Long listings draw their icons as images of one cached address each: thousands of inline SVG
// copies would be parsed one by one.
const iconAddresses = new Map<string, string>();
function iconAddress(name: IconName, variant?: string): string {
  const key = `${name}:${variant ?? ''}`;
  let address = iconAddresses.get(key);
  if (address === undefined) {
    const file = resolveIconFile(name, variant);
    address = file ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(iconFiles[file])}` : '';
    iconAddresses.set(key, address);
  }
  return address;
}

export function RowIcon({ name, variant }: { name: IconName; variant?: string }) {
  return <img className="vl-row-icon" src={iconAddress(name, variant)} alt="" aria-hidden="true" width={18} height={18} />;
}

export function SidebarSectionLabel({ label }: { label: string }) {
  return <div className="vl-section-label">{label}</div>;
}

export function AddLinkButton({ label, onClick }: { label: string; onClick?: () => void }) {
  if (!onClick) {
    return (
      <span className="vl-add-link vl-add-link-plain">
        <Icon name="add" variant="gray" size={14} />
        {label}
      </span>
    );
  }
  return (
    <button type="button" className="vl-add-link" onClick={onClick}>
      <Icon name="add" variant="purple" size={14} />
      {label}
    </button>
  );
}

export function ResizeHandle({
  onDrag,
  onDragEnd,
  label = 'Resize sidebar',
  className = 'vl-resize-handle',
}: {
  onDrag: (delta: number) => void;
  onDragEnd?: () => void;
  label?: string;
  className?: string;
}) {
  const cleanup = useRef<(() => void) | null>(null);
  useEffect(() => () => cleanup.current?.(), []);
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      className={className}
      onMouseDown={(e) => {
        e.preventDefault();
        let last = e.clientX;
        const body = document.body.style;
        const saved = { cursor: body.cursor, userSelect: body.userSelect };
        body.cursor = 'col-resize';
        body.userSelect = 'none';
        const move = (m: MouseEvent) => {
          const delta = m.clientX - last;
          last = m.clientX;
          if (delta !== 0) onDrag(delta);
        };
        const up = () => {
          cleanup.current?.();
          onDragEnd?.();
        };
        cleanup.current = () => {
          window.removeEventListener('mousemove', move);
          window.removeEventListener('mouseup', up);
          body.cursor = saved.cursor;
          body.userSelect = saved.userSelect;
          cleanup.current = null;
        };
        window.addEventListener('mousemove', move);
        window.addEventListener('mouseup', up);
      }}
    />
  );
}

export type SelectionLook = 'deselected' | 'partial' | 'selected' | 'loading' | 'unsupported';

// Whether ticks can be kept: without a project there is nowhere to keep them, so every control
// is disabled and says why instead of appearing to work.
export const SelectionAllowed = createContext<{ allowed: boolean; hint: string }>({ allowed: true, hint: '' });
export const useSelectionAllowed = () => useContext(SelectionAllowed);

export function SelectionControl({
  look,
  label,
  title,
  onToggle,
  tabIndex,
}: {
  look: SelectionLook;
  label: string;
  title?: string;
  onToggle?: () => void;
  // -1 inside a list that moves by arrow keys, where Space on the row ticks it.
  tabIndex?: number;
}) {
  const selection = useSelectionAllowed();
  const blocked = !selection.allowed && look !== 'unsupported';
  return (
    <button
      type="button"
      className={`vl-select-control vl-select-${look}`}
      aria-label={label}
      aria-pressed={look === 'selected' ? true : look === 'partial' ? 'mixed' : false}
      disabled={blocked}
      tabIndex={tabIndex}
      title={blocked ? selection.hint : title}
      onClick={(e) => {
        e.stopPropagation();
        onToggle?.();
      }}
      onKeyDown={(e) => e.stopPropagation()}
    >
      {look === 'partial' && <span className="vl-select-dash" />}
      {(look === 'selected' || look === 'loading') && <span className="vl-select-check" />}
      {look === 'unsupported' && <span className="vl-select-question">?</span>}
    </button>
  );
}

// Enter or Space on a row acts like a click.
export const activateOnKeys = (action?: () => void) => (e: KeyboardEvent) => {
  if (!action) return;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    action();
  }
};

export function FileRow({
  name,
  selected,
  onToggle,
  onRowClick,
  icon,
  roving,
}: {
  name: string;
  selected: boolean;
  onToggle: () => void;
  onRowClick?: () => void;
  icon?: ReactNode;
  // In a list that moves by arrow keys: the row's tab index (0 for the list's one stop) and its
  // path; Space or Enter on the row then ticks it.
  roving?: { tabIndex: number; path: string };
}) {
  return (
    <div
      className="vl-browser-row"
      role="button"
      tabIndex={roving ? roving.tabIndex : 0}
      aria-label={`${name}, file`}
      aria-pressed={roving ? selected : undefined}
      data-row-path={roving?.path}
      onClick={onRowClick}
      onKeyDown={activateOnKeys(roving ? (onRowClick ?? onToggle) : onRowClick)}
    >
      <SelectionControl
        look={selected ? 'selected' : 'deselected'}
        label={`${name}, ${selected ? 'selected' : 'not selected'}`}
        onToggle={onToggle}
        tabIndex={roving ? -1 : undefined}
      />
      {icon ?? <RowIcon name="document" variant="gray" />}
      <span className="vl-browser-name">{name}</span>
    </div>
  );
}

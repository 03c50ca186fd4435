// The column browser is one stop for Tab: the row last focused (or the first row of the last
// column) takes it, and the arrow keys move through rows and columns from there.
import { useState, type FocusEvent, type KeyboardEvent } from 'react';
import type { Column } from './folderState';

const ROW = '[data-row-path]';

function focusRow(row: Element | null | undefined): boolean {
  if (!(row instanceof HTMLElement)) return false;
  row.focus();
  row.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  return true;
}

// The row to move to from `row` by `key`, or null when the key is not one of ours.
function target(row: HTMLElement, key: string, container: HTMLElement): Element | null | undefined | 'open' {
  const column = row.closest('[data-column]');
  if (!column) return null;
  const rows = [...column.querySelectorAll(ROW)];
  const at = rows.indexOf(row);
  const index = Number(column.getAttribute('data-column'));
  const columnAt = (i: number) => container.querySelector(`[data-column="${i}"]`);
  switch (key) {
    case 'ArrowDown':
      return rows[at + 1];
    case 'ArrowUp':
      return rows[at - 1];
    case 'Home':
      return rows[0];
    case 'End':
      return rows[rows.length - 1];
    case 'ArrowRight': {
      // Into the folder when it is open, else open it (its column comes when it is listed).
      if (row.classList.contains('vl-browser-row-open')) return columnAt(index + 1)?.querySelector(ROW);
      return row.hasAttribute('data-folder') ? 'open' : undefined;
    }
    case 'ArrowLeft': {
      const left = columnAt(index - 1);
      return left?.querySelector(`${ROW}.vl-browser-row-open`) ?? left?.querySelector(ROW);
    }
    default:
      return null;
  }
}

export function useRovingRows(columns: readonly Column[] | null) {
  const [active, setActive] = useState<string | null>(null);
  const present = active !== null && !!columns?.some((c) => c.entries.some((e) => e.path === active));
  const last = columns && columns.length > 0 ? columns[columns.length - 1] : null;
  const first = columns?.find((c) => c.entries.length > 0);
  const stop = present ? active : (last?.entries[0]?.path ?? first?.entries[0]?.path ?? null);

  const onFocus = (e: FocusEvent<HTMLElement>) => {
    const row = (e.target as Element).closest?.(ROW);
    if (row) setActive(row.getAttribute('data-row-path'));
  };
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    const row = (e.target as Element).closest?.(ROW);
    if (!(row instanceof HTMLElement) || e.altKey || e.ctrlKey || e.metaKey) return;
    const next = target(row, e.key, e.currentTarget);
    if (next === null) return;
    e.preventDefault();
    if (next === 'open') row.click();
    else focusRow(next);
  };
  return { tabIndexFor: (path: string) => (path === stop ? 0 : -1), onFocus, onKeyDown };
}

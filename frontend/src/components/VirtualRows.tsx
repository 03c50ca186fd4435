// A list that draws only the rows in view (and a few around them), for lists of thousands of
// rows: a folder column, a mailbox's threads, a library's book cards. The element that scrolls is
// the list's parent. Rows are `rowHeight` tall unless `measure` is set, when each drawn row's
// height is read back from the page (a thread that opens grows). Short lists are drawn whole.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

export const VIRTUAL_THRESHOLD = 150;
const OVERSCAN = 10;
// Rows drawn before the scroller has been measured (and where layout gives no size, as in tests).
const UNMEASURED_ROWS = 60;

interface VirtualRowsProps {
  count: number;
  rowHeight: number;
  renderRow(index: number): ReactNode;
  measure?: boolean;
  className?: string;
  // Drawn whole below this many rows.
  threshold?: number;
  // Extra attributes for the list element (a role, a label).
  listProps?: Record<string, string>;
  as?: 'div' | 'ul';
}

interface Range {
  start: number;
  end: number;
}

function visibleRange(list: HTMLElement, heights: number[]): Range {
  const count = heights.length;
  const scroller = list.parentElement;
  const viewport = scroller?.clientHeight ?? 0;
  if (!scroller || viewport <= 0) return { start: 0, end: Math.min(count, UNMEASURED_ROWS) };
  const offset = scroller.getBoundingClientRect().top - list.getBoundingClientRect().top;
  let i = 0;
  let y = 0;
  while (i < count && y + heights[i] <= offset) y += heights[i++];
  const first = i;
  while (i < count && y < offset + viewport) y += heights[i++];
  return { start: Math.max(0, first - OVERSCAN), end: Math.min(count, i + OVERSCAN) };
}

export function VirtualRows(props: VirtualRowsProps) {
  const { count, rowHeight, renderRow, measure = false, className, threshold = VIRTUAL_THRESHOLD, listProps, as = 'div' } = props;
  const ref = useRef<HTMLElement | null>(null);
  const heights = useRef<number[]>([]);
  const virtual = count > threshold;
  // Nothing is drawn before the layout effect below has measured the scroller (it runs before the
  // first paint): drawing the unmeasured rows first made a library's first render build 180 cards
  // with their covers to keep 39 of them.
  const [range, setRange] = useState<Range>({ start: 0, end: 0 });
  const [, setMeasured] = useState(0);
  if (heights.current.length !== count || heights.current[0] === undefined) {
    heights.current = Array.from({ length: count }, (_, i) => heights.current[i] ?? rowHeight);
  }

  useLayoutEffect(() => {
    const list = ref.current;
    if (!virtual || !list) return;
    const scroller = list.parentElement;
    let frame = 0;
    const update = () => {
      frame = 0;
      const next = visibleRange(list, heights.current);
      setRange((old) => (old.start === next.start && old.end === next.end ? old : next));
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    update();
    scroller?.addEventListener('scroll', schedule, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    if (scroller) resize?.observe(scroller);
    return () => {
      scroller?.removeEventListener('scroll', schedule);
      resize?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [virtual, count, rowHeight]);

  // Reads back the drawn rows' heights; a change redraws once with the new spacing.
  useLayoutEffect(() => {
    const list = ref.current;
    if (!virtual || !measure || !list) return;
    let changed = false;
    const children = list.children;
    for (let k = 0; k < children.length; k++) {
      const h = (children[k] as HTMLElement).offsetHeight;
      const i = range.start + k;
      if (h > 0 && i < count && heights.current[i] !== h) {
        heights.current[i] = h;
        changed = true;
      }
    }
    if (changed) setMeasured((n) => n + 1);
  });

  const Tag = as;
  if (!virtual) {
    return (
      <Tag className={className} {...listProps}>
        {Array.from({ length: count }, (_, i) => renderRow(i))}
      </Tag>
    );
  }
  const start = Math.min(range.start, count);
  const end = Math.min(Math.max(range.end, start), count);
  let before = 0;
  let total = 0;
  for (let i = 0; i < count; i++) {
    if (i < start) before += heights.current[i];
    total += heights.current[i];
  }
  const rows: ReactNode[] = [];
  for (let i = start; i < end; i++) rows.push(renderRow(i));
  return (
    <Tag
      ref={(el: HTMLElement | null) => {
        ref.current = el;
      }}
      className={className}
      data-virtual-count={count}
      style={{ boxSizing: 'border-box', height: total, paddingTop: before }}
      {...listProps}
    >
      {rows}
    </Tag>
  );
}

// The book cards of a library, drawn row by row as they scroll into view: a library of thousands
// of books shows its first cards at once and keeps only a few rows of covers in the page.
import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { VirtualRows } from '../../components/VirtualRows';

// BookCard is 138 × 231 px; the grid's gap is 12 px (KnowledgeView.css).
const CARD_WIDTH = 138;
const CARD_HEIGHT = 231;
const GAP = 12;
// Rows of cards drawn whole below this many.
const ROW_THRESHOLD = 12;

interface BookGridProps<T> {
  items: T[];
  renderCard(item: T): ReactNode;
}

export function BookGrid<T>({ items, renderCard }: BookGridProps<T>) {
  const probe = useRef<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = probe.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // Before it is measured (or without layout) the grid is one wide row per card count below.
  const perRow = width > 0 ? Math.max(1, Math.floor((width + GAP) / (CARD_WIDTH + GAP))) : 6;
  const rows = useMemo(() => {
    const out: T[][] = [];
    for (let i = 0; i < items.length; i += perRow) out.push(items.slice(i, i + perRow));
    return out;
  }, [items, perRow]);
  return (
    <>
      <div ref={probe} className="vl-know-grid-probe" aria-hidden="true" />
      <VirtualRows
        className="vl-know-grid-rows"
        count={rows.length}
        rowHeight={CARD_HEIGHT + GAP}
        threshold={ROW_THRESHOLD}
        renderRow={(r) => (
          <div key={r} className="vl-know-grid vl-know-grid-row">
            {rows[r].map(renderCard)}
          </div>
        )}
      />
    </>
  );
}

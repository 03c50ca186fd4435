// The Knowledge tab: web sources added by address, and the books of the calibre and Adobe
// Digital Editions libraries. Each card toggles one identifier in the project's selection.
// Titles, descriptions, authors and addresses come from outside and are shown as text; a cover
// is shown only when it is image data the core made.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Icon } from '../components/Icon';
import { Button } from '../components/controls';
import { activateOnKeys, ResizeHandle } from '../components/sidebar';
import { useOutsidePress } from '../components/surfaces';
import { buildSettings } from '../config';
import { selectionHasDomain } from '../lib/paths';
import {
  bookYear,
  byTitle,
  calibreBookId,
  epubBookId,
  hasConvertibleFormat,
  parseCalibreBookId,
  selectionWithCalibreBook,
  staleCalibreKeys,
  webAddressFromEntry,
  safeCoverUrl,
  useKnowledgeStore,
  webSourceId,
  type CalibreBook,
  type EpubBook,
} from '../stores/knowledgeStore';
import { useProjectStore } from '../stores/projectStore';
import { useUiStore } from '../stores/uiStore';
import { BookGrid } from './knowledge/BookGrid';
import { openExternal, OnlineSourceCard, SelectionTick } from './knowledge/OnlineSourceCard';
import './KnowledgeView.css';

export type KnowledgeSource = 'online' | 'ebooks';
type Library = 'calibre' | 'epub';

const SIDEBAR_START = 106.3;
const SIDEBAR_MIN = 90;
const SIDEBAR_MAX = 200;
const LIBRARY_NAMES: Record<Library, string> = { calibre: 'Calibre', epub: 'Adobe Digital Editions' };

// Where the e-book help panel sends the user.
const EBOOK_SHOP_DOMAIN = 'ebooks.com';
const EBOOK_SHOP_HOME = 'https://www.ebooks.com/';
const EBOOK_SHOP_ADE_HELP = 'https://www.ebooks.com/en-us/help/';
const CALIBRE_ABOUT = 'https://calibre-ebook.com/about';

export const subtabStorageKey = (projectId: string) => `varnelith:knowledgeSubtab:${projectId}`;

function readSubtab(projectId: string): KnowledgeSource {
  try {
    return sessionStorage.getItem(subtabStorageKey(projectId)) === 'ebooks' ? 'ebooks' : 'online';
  } catch {
    return 'online';
  }
}

function writeSubtab(projectId: string, source: KnowledgeSource) {
  try {
    sessionStorage.setItem(subtabStorageKey(projectId), source);
  } catch {
    // a closed storage only forgets the choice
  }
}

function SidebarSectionLabel({ children }: { children: ReactNode }) {
  return <div className="vl-know-section-label">{children}</div>;
}

export function KnowledgeSidebar({
  width,
  onResize,
  active,
  onChoose,
}: {
  width: number;
  onResize(delta: number): void;
  active: KnowledgeSource;
  onChoose(s: KnowledgeSource): void;
}) {
  const selected = useProjectStore((s) => s.selectedPaths);
  const rows: { id: KnowledgeSource; label: string; icon: 'online' | 'ebook'; domain: 'knowledge_online' | 'knowledge_ebooks' }[] = [
    { id: 'online', label: 'Online', icon: 'online', domain: 'knowledge_online' },
    { id: 'ebooks', label: 'E-Books', icon: 'ebook', domain: 'knowledge_ebooks' },
  ];
  return (
    <aside className="vl-know-sidebar" style={{ width }} aria-label="Knowledge sources">
      <SidebarSectionLabel>Sources</SidebarSectionLabel>
      {rows.map((r) => {
        const on = r.id === active;
        return (
          <button
            key={r.id}
            type="button"
            className={'vl-know-source' + (on ? ' vl-know-source-on' : '')}
            aria-pressed={on}
            onClick={() => onChoose(r.id)}
          >
            <Icon name={r.icon} size={13} variant={on ? 'purple' : 'gray'} />
            <span>{r.label}</span>
            {selectionHasDomain(selected, { domain: r.domain }) && <span className="vl-know-dot" title="Has selected items" />}
          </button>
        );
      })}
      <ResizeHandle label="Resize knowledge sidebar" className="vl-know-resize" onDrag={onResize} />
    </aside>
  );
}

export function OnlineUrlField({
  value,
  onChange,
  onAdd,
  adding,
}: {
  value: string;
  onChange(v: string): void;
  onAdd(): void;
  adding: boolean;
}) {
  return (
    <div className="vl-know-url">
      <input
        className="vl-input"
        type="url"
        placeholder="Add a website, article, or other link"
        aria-label="Add a website, article, or other link"
        value={value}
        disabled={adding}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onAdd();
        }}
      />
      <button type="button" className="vl-know-add" aria-label="Add" disabled={adding || !value.trim()} onClick={onAdd}>
        <Icon name="addLarge" variant="white" size={14} />
        <span>Add</span>
      </button>
    </div>
  );
}

export function BookCard({
  title,
  authors,
  pubdate,
  cover,
  selected,
  onToggle,
  unconvertible = false,
}: {
  title: string;
  authors: string;
  pubdate?: string | null;
  cover?: string | null;
  selected: boolean;
  onToggle(): void;
  // The book has no format a build converts: it cannot be ticked, only unticked.
  unconvertible?: boolean;
}) {
  const src = safeCoverUrl(cover);
  const year = bookYear(pubdate);
  const locked = unconvertible && !selected;
  const toggle = () => {
    if (!locked) onToggle();
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      aria-disabled={locked || undefined}
      aria-label={title}
      className={'vl-know-card vl-know-book' + (selected ? ' vl-know-card-on' : '') + (unconvertible ? ' vl-know-book-off' : '')}
      onClick={toggle}
      onKeyDown={activateOnKeys(toggle)}
    >
      <div className="vl-know-cover">
        {src ? <img src={src} alt="" /> : <div className="vl-know-shade" />}
        <SelectionTick selected={selected} />
      </div>
      <div className="vl-know-book-text">
        <div className="vl-know-title">{title}</div>
        <div className="vl-know-authors">{authors}</div>
        {year && <div className="vl-know-year">{year}</div>}
        {unconvertible && <div className="vl-know-unconvertible">No convertible format (EPUB, PDF, DOCX, TXT or MD)</div>}
      </div>
    </div>
  );
}

export function LibraryPicker({ options, chosen, onChoose }: { options: Library[]; chosen: Library; onChoose(l: Library): void }) {
  const [open, setOpen] = useState(false);
  const frame = useRef<HTMLDivElement | null>(null);
  useOutsidePress(frame, open, () => setOpen(false));
  if (!options.length) return null;
  return (
    <div className="vl-know-picker" ref={frame}>
      <button type="button" className="vl-know-picker-button" aria-haspopup="listbox" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        <span>{LIBRARY_NAMES[chosen]}</span>
        <Icon name="dropdown" variant="gray" size={12} />
      </button>
      {open && (
        <ul role="listbox" className="vl-know-picker-list" aria-label="Library">
          {options.map((o) => (
            <li
              key={o}
              role="option"
              aria-selected={o === chosen}
              className="vl-know-picker-option"
              onClick={() => {
                onChoose(o);
                setOpen(false);
              }}
            >
              {LIBRARY_NAMES[o]}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function InlineDialoguePanel() {
  const openTerms = () => {
    const terms = buildSettings.termsUrl;
    if (/^https?:\/\//i.test(terms)) openExternal(terms);
    else useUiStore.getState().navigateToScreen('terms');
  };
  return (
    <div className="vl-know-help">
      <h3 className="vl-know-help-title">Add trusted knowledge to your prompts.</h3>
      <div className="vl-know-help-panel">
        <p>To use e-books, install Adobe Digital Editions or calibre on your computer. Varnelith reads EPUB files from these apps automatically.</p>
        <p>You can purchase and download supported e-books from sites like {EBOOK_SHOP_DOMAIN}, then open them in one of these apps.</p>
        <p>Kindle and Amazon formats are not supported.</p>
        <p>
          Varnelith works with content you own and have rights to use. Learn more in our{' '}
          <button type="button" className="vl-link" onClick={openTerms}>
            Terms of Use
          </button>
          .
        </p>
        <div className="vl-know-help-buttons">
          <Button variant="primary" size="sm" onClick={() => openExternal(EBOOK_SHOP_ADE_HELP)}>
            How to download e-books with Adobe Digital Editions
          </Button>
          <Button variant="secondary" size="sm" onClick={() => openExternal(CALIBRE_ABOUT)}>
            Learn about calibre
          </Button>
          <Button variant="secondary" size="sm" onClick={() => openExternal(EBOOK_SHOP_HOME)}>
            Visit {EBOOK_SHOP_DOMAIN}
          </Button>
        </div>
      </div>
    </div>
  );
}

function OnlinePane({ projectId }: { projectId: string }) {
  const sources = useKnowledgeStore((s) => s.onlineSources);
  const loading = useKnowledgeStore((s) => s.onlineSourcesLoading);
  const storeError = useKnowledgeStore((s) => s.onlineSourcesError);
  const fetches = useKnowledgeStore((s) => s.sourceFetches);
  const selected = useProjectStore((s) => s.selectedPathsSet);
  const [address, setAddress] = useState('');
  const [inlineError, setInlineError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);

  const add = async () => {
    if (!address.trim() || adding) return;
    const entry = webAddressFromEntry(address);
    if ('error' in entry) {
      setInlineError(entry.error);
      return;
    }
    const text = entry.url;
    setInlineError(null);
    setAdding(true);
    try {
      await useKnowledgeStore.getState().addOnlineSource(projectId, text);
      setAddress('');
    } catch {
      // the store's error line says why
    } finally {
      setAdding(false);
    }
  };

  const error = inlineError ?? storeError;
  return (
    <div className="vl-know-pane">
      <OnlineUrlField value={address} onChange={setAddress} onAdd={() => void add()} adding={adding} />
      {error && (
        <div className="vl-know-error" role="alert">
          {error}
        </div>
      )}
      <div className="vl-know-scroll">
        {loading && <div className="vl-muted">Updating sources…</div>}
        {!sources.length ? (
          !loading && (
            <div className="vl-know-empty">
              <div>Nothing here yet. Add your first online source above.</div>
              <div className="vl-know-note">(Note: Paywalled or login-restricted content not yet supported)</div>
            </div>
          )
        ) : (
          <div className="vl-know-grid">
            {sources.map((s) => (
              <OnlineSourceCard
                key={s.id}
                source={s}
                selected={selected.has(webSourceId(s))}
                fetch={fetches[s.id]}
                onToggle={() => void useProjectStore.getState().togglePath(webSourceId(s))}
                onRetry={() => void useKnowledgeStore.getState().refreshOnlineSourceMetadata(projectId, s.id)}
              />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

function EbooksPane({ projectId }: { projectId: string }) {
  const k = useKnowledgeStore();
  const selected = useProjectStore((s) => s.selectedPathsSet);
  const [library, setLibrary] = useState<Library>('calibre');
  const ready = k.knowledgeEbooksHydratedProjectId === projectId;
  const available: Library[] = [
    ...(k.calibreStatus.available ? (['calibre'] as const) : []),
    ...(k.epubStatus.available ? (['epub'] as const) : []),
  ];
  const chosen: Library = available.includes(library) ? library : (available[0] ?? 'calibre');
  useEffect(() => {
    if (chosen !== library) setLibrary(chosen);
  }, [chosen, library]);

  const selectedPaths = useProjectStore((s) => s.selectedPaths);
  const toggle = (id: string) => void useProjectStore.getState().togglePath(id);
  const toggleCalibre = (b: CalibreBook) => {
    const store = useProjectStore.getState();
    const id = calibreBookId(b);
    if (store.selectedPathsSet.has(id)) void store.removePath(id);
    else void store.setSelectedPaths(selectionWithCalibreBook(store.selectedPaths, b));
  };
  const stale = useMemo(
    () => (ready && !k.calibreLoading ? staleCalibreKeys(selectedPaths, k.calibreBooks) : []),
    [ready, k.calibreLoading, selectedPaths, k.calibreBooks],
  );
  const books = useMemo(
    (): { id: string; b: CalibreBook | EpubBook }[] =>
      chosen === 'calibre'
        ? byTitle(k.calibreBooks).map((b) => ({ id: calibreBookId(b), b }))
        : byTitle(k.epubBooks).map((b) => ({ id: epubBookId(b), b })),
    [chosen, k.calibreBooks, k.epubBooks],
  );
  const chosenEmpty = chosen === 'calibre' ? !k.calibreBooks.length : !k.epubBooks.length;
  const error = k.calibreError ?? k.epubError;

  let body: ReactNode;
  if (!ready) body = null;
  else if (!available.length && !k.calibreBooks.length && !k.epubBooks.length) body = <InlineDialoguePanel />;
  else if ((k.calibreLoading || k.epubLoading) && chosenEmpty) body = <div className="vl-muted">Loading books…</div>;
  else if (chosenEmpty) body = <div className="vl-muted">No books indexed for this library yet.</div>;
  else
    body = (
      <BookGrid
        items={books}
        renderCard={({ id, b }) => (
          <BookCard
            key={id}
            title={b.title}
            authors={b.authors}
            pubdate={b.pubdate}
            cover={b.cover_data_url}
            selected={selected.has(id)}
            onToggle={() => ('book_id' in b ? toggleCalibre(b) : toggle(id))}
            unconvertible={'book_id' in b && !hasConvertibleFormat(b)}
          />
        )}
      />
    );

  return (
    <div className="vl-know-pane">
      <div className="vl-know-header">
        {!ready ? (
          <span className="vl-muted">Checking libraries…</span>
        ) : available.length > 1 ? (
          <LibraryPicker options={available} chosen={chosen} onChoose={setLibrary} />
        ) : available.length === 1 ? (
          <span className="vl-know-library-name">{LIBRARY_NAMES[available[0]]}</span>
        ) : null}
      </div>
      {ready && error && (
        <div className="vl-know-error" role="alert">
          {error}
        </div>
      )}
      {chosen === 'calibre' && stale.length > 0 && <StaleBookTicks keys={stale} />}
      <div className="vl-know-scroll">{body}</div>
    </div>
  );
}

// Ticks of books from an earlier state of the calibre library: still in the selection and counted,
// but not shown by the listing. Each can be removed here; a build takes one only while the library
// still holds that book.
function StaleBookTicks({ keys }: { keys: string[] }) {
  return (
    <div className="vl-know-stale" role="region" aria-label="Selected books not in the library listing">
      <div>Selected books that the calibre library no longer lists:</div>
      <ul>
        {keys.map((key) => (
          <li key={key}>
            <span>Book {parseCalibreBookId(key)?.bookId}</span>{' '}
            <Button onClick={() => void useProjectStore.getState().removePath(key)} aria-label={`Remove book ${parseCalibreBookId(key)?.bookId}`}>
              Remove
            </Button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function KnowledgeView() {
  const project = useProjectStore((s) => s.currentProject);
  const projectId = project?.project_id ?? null;
  const [width, setWidth] = useState(SIDEBAR_START);
  // The source belongs to the project it was chosen for, so a newly shown project never takes
  // the previous one's choice.
  const [choice, setChoice] = useState<{ projectId: string | null; source: KnowledgeSource }>(() => ({
    projectId,
    source: projectId ? readSubtab(projectId) : 'online',
  }));
  const source: KnowledgeSource = choice.projectId === projectId ? choice.source : projectId ? readSubtab(projectId) : 'online';
  const setSource = (next: KnowledgeSource) => setChoice({ projectId, source: next });

  useEffect(() => {
    if (!projectId) return;
    setChoice((c) => (c.projectId === projectId ? c : { projectId, source: readSubtab(projectId) }));
    void useKnowledgeStore.getState().loadOnlineSources(projectId);
  }, [projectId]);

  useEffect(() => {
    if (choice.projectId && choice.projectId === projectId) writeSubtab(choice.projectId, choice.source);
  }, [projectId, choice]);

  useEffect(() => {
    if (projectId && source === 'ebooks') void useKnowledgeStore.getState().hydrateKnowledgeEbooks(projectId);
  }, [projectId, source]);

  return (
    <div className="vl-know">
      <KnowledgeSidebar
        width={width}
        onResize={(d) => setWidth((w) => Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, w + d)))}
        active={source}
        onChoose={setSource}
      />
      <div className="vl-know-content">
        {!projectId ? (
          <div className="vl-muted vl-know-empty">Select a project to manage knowledge.</div>
        ) : source === 'online' ? (
          <OnlinePane projectId={projectId} />
        ) : (
          <EbooksPane projectId={projectId} />
        )}
      </div>
    </div>
  );
}

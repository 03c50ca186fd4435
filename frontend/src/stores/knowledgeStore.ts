// The Knowledge tab's data: a project's web sources, the calibre and Adobe Digital Editions
// libraries with their books, and the EPUB overrides. Loaded once per project.
import { create } from 'zustand';
import * as api from '../lib/api';
import { failureText } from '../lib/invoke';
import type { LibraryDetection } from '../lib/types';
import { useProjectStore } from './projectStore';

export interface OnlineSource {
  id: string;
  url: string;
  normalized_url?: string;
  created_at?: string | null;
  updated_at?: string | null;
  og_title?: string | null;
  og_author?: string | null;
  og_description?: string | null;
  og_image_url?: string | null;
  paywall_status?: string;
  last_fetch_status?: string | null;
  last_error?: string | null;
}

export interface CalibreBook {
  library_fingerprint: string;
  book_id: number;
  title: string;
  authors: string;
  pubdate?: string | null;
  page_count?: number | null;
  cover_data_url?: string | null;
  formats?: string[] | null;
}

export interface EpubBook {
  library_fingerprint: string;
  epub_id: string;
  title: string;
  authors: string;
  pubdate?: string | null;
  page_count?: number | null;
  cover_data_url?: string | null;
}

export interface EpubOverride {
  epub_uri: string;
  override_file_path: string;
  updated_at: string;
}

export type LibraryStatus = Partial<LibraryDetection> & { available: boolean };

// A preview fetch of a web source as the view sees it: running, or failed with the reason the
// core gave. A fetch that got no answer at all is not written to the source, so its failure is
// kept here; one the core stored shows through `last_fetch_status` and `last_error`.
export interface SourceFetch {
  running: boolean;
  error: string | null;
}

export const webSourceId = (s: Pick<OnlineSource, 'id'>) => `web://${s.id}`;
export const calibreBookId = (b: Pick<CalibreBook, 'library_fingerprint' | 'book_id'>) =>
  `calibre://${b.library_fingerprint}/${b.book_id}`;
export const epubBookId = (b: Pick<EpubBook, 'library_fingerprint' | 'epub_id'>) => `epub://${b.library_fingerprint}/${b.epub_id}`;

// The formats a build converts, in its order of preference; a book with none of them would only
// fail at build time.
export const CONVERTIBLE_BOOK_FORMATS = ['epub', 'pdf', 'docx', 'txt', 'md'] as const;
export const hasConvertibleFormat = (b: Pick<CalibreBook, 'formats'>) =>
  b.formats == null || b.formats.some((f) => (CONVERTIBLE_BOOK_FORMATS as readonly string[]).includes(f.toLowerCase()));

// A calibre item of the selection: its library state and calibre's book id.
export function parseCalibreBookId(key: string): { fingerprint: string; bookId: string } | null {
  const match = /^calibre:\/\/([^/]+)\/([^/]+)$/.exec(key);
  return match ? { fingerprint: match[1], bookId: match[2] } : null;
}

// Calibre items of the selection that no book of the current listing carries: ticks of an
// earlier state of the library, which the listing cannot show as ticked.
export function staleCalibreKeys(selected: readonly string[], books: readonly CalibreBook[]): string[] {
  const listed = new Set(books.map(calibreBookId));
  return selected.filter((key) => parseCalibreBookId(key) !== null && !listed.has(key));
}

// The selection with a listed book ticked: a stale tick of the same calibre book id goes, so the
// book is never in the selection twice.
export function selectionWithCalibreBook(selected: readonly string[], book: CalibreBook): string[] {
  const id = calibreBookId(book);
  const kept = selected.filter((key) => {
    const parsed = parseCalibreBookId(key);
    return !(parsed && key !== id && parsed.bookId === String(book.book_id) && parsed.fingerprint !== book.library_fingerprint);
  });
  return kept.includes(id) ? kept : [...kept, id];
}

interface KnowledgeState {
  knowledgeOnlineHydratedProjectId: string | null;
  knowledgeEbooksHydratedProjectId: string | null;
  onlineSources: OnlineSource[];
  onlineSourcesLoading: boolean;
  onlineSourcesError: string | null;
  calibreStatus: LibraryStatus;
  calibreBooks: CalibreBook[];
  calibreLoading: boolean;
  calibreError: string | null;
  epubStatus: LibraryStatus;
  epubBooks: EpubBook[];
  epubLoading: boolean;
  epubError: string | null;
  epubOverrides: EpubOverride[];
  sourceFetches: Record<string, SourceFetch>;

  loadOnlineSources(projectId: string, options?: { force?: boolean }): Promise<void>;
  addOnlineSource(projectId: string, url: string): Promise<void>;
  refreshOnlineSourceMetadata(projectId: string, sourceId: string): Promise<void>;
  detectCalibre(): Promise<void>;
  loadCalibreBooks(projectId: string): Promise<void>;
  detectAde(): Promise<void>;
  loadEpubBooks(projectId: string): Promise<void>;
  loadEpubOverrides(projectId: string): Promise<void>;
  hydrateKnowledgeEbooks(projectId: string): Promise<void>;
  setEpubOverride(projectId: string, epubUri: string, overrideFilePath: string): Promise<void>;
  clearEpubOverride(projectId: string, epubUri: string): Promise<void>;
}

const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

// The project whose web sources were asked for last: an older answer for another project is dropped.
let onlineSourcesFor: string | null = null;

export const useKnowledgeStore = create<KnowledgeState>()((set, get) => ({
  knowledgeOnlineHydratedProjectId: null,
  knowledgeEbooksHydratedProjectId: null,
  onlineSources: [],
  onlineSourcesLoading: false,
  onlineSourcesError: null,
  calibreStatus: { available: false },
  calibreBooks: [],
  calibreLoading: false,
  calibreError: null,
  epubStatus: { available: false },
  epubBooks: [],
  epubLoading: false,
  epubError: null,
  epubOverrides: [],
  sourceFetches: {},

  loadOnlineSources: async (projectId, options) => {
    if (!options?.force && get().knowledgeOnlineHydratedProjectId === projectId) return;
    onlineSourcesFor = projectId;
    set({ onlineSourcesLoading: true, onlineSourcesError: null, onlineSources: [] });
    try {
      const list = listOf<OnlineSource>(await api.listOnlineSources(projectId));
      if (onlineSourcesFor !== projectId) return;
      set({ onlineSources: list, onlineSourcesLoading: false, knowledgeOnlineHydratedProjectId: projectId });
    } catch (failure) {
      if (onlineSourcesFor !== projectId) return;
      set({ onlineSourcesLoading: false, onlineSourcesError: failureText(failure) });
    }
  },

  addOnlineSource: async (projectId, url) => {
    set({ onlineSourcesError: null });
    try {
      const added = await api.upsertOnlineSource(projectId, url);
      const list = listOf<OnlineSource>(await api.listOnlineSources(projectId));
      // Its preview is fetched next: the card shows it loading from the moment it is listed.
      set({ onlineSources: list, sourceFetches: { ...get().sourceFetches, [added.id]: { running: true, error: null } } });
      try {
        await useProjectStore.getState().addPath(webSourceId(added));
      } finally {
        // The source is stored either way; its card must not stay loading.
        void get().refreshOnlineSourceMetadata(projectId, added.id);
      }
    } catch (failure) {
      set({ onlineSourcesError: failureText(failure) });
      throw failure;
    }
  },

  refreshOnlineSourceMetadata: async (projectId, sourceId) => {
    const mark = (fetch: SourceFetch) => set({ sourceFetches: { ...get().sourceFetches, [sourceId]: fetch } });
    mark({ running: true, error: null });
    let error: string | null = null;
    try {
      await api.refreshOnlineSourceMetadata(projectId, sourceId);
    } catch (failure) {
      error = failureText(failure) || 'The page could not be fetched.';
    }
    try {
      const list = listOf<OnlineSource>(await api.listOnlineSources(projectId));
      // Another project may be shown by now; its list is not replaced by this one's.
      if (get().knowledgeOnlineHydratedProjectId === projectId) set({ onlineSources: list });
    } catch {
      // the card keeps what it showed; the next load shows what the core has
    }
    mark({ running: false, error });
  },

  detectCalibre: async () => {
    set({ calibreLoading: true, calibreError: null });
    try {
      set({ calibreStatus: await api.detectCalibreLibrary(), calibreLoading: false });
    } catch (failure) {
      const error = failureText(failure);
      set({ calibreLoading: false, calibreError: error, calibreStatus: { available: false, error } });
    }
  },

  loadCalibreBooks: async (projectId) => {
    set({ calibreLoading: true, calibreError: null });
    try {
      set({ calibreBooks: listOf<CalibreBook>(await api.listCalibreBooks(projectId)), calibreLoading: false });
    } catch (failure) {
      set({ calibreLoading: false, calibreError: failureText(failure) });
    }
  },

  detectAde: async () => {
    set({ epubLoading: true, epubError: null });
    try {
      set({ epubStatus: await api.detectAdeLibrary(), epubLoading: false });
    } catch (failure) {
      const error = failureText(failure);
      set({ epubLoading: false, epubError: error, epubStatus: { available: false, error } });
    }
  },

  loadEpubBooks: async (projectId) => {
    set({ epubLoading: true, epubError: null });
    try {
      set({ epubBooks: listOf<EpubBook>(await api.listEpubBooks(projectId)), epubLoading: false });
    } catch (failure) {
      set({ epubLoading: false, epubError: failureText(failure) });
    }
  },

  loadEpubOverrides: async (projectId) => {
    try {
      set({ epubOverrides: listOf<EpubOverride>(await api.listEpubOverrides(projectId)) });
    } catch {
      set({ epubOverrides: [] });
    }
  },

  hydrateKnowledgeEbooks: async (projectId) => {
    if (get().knowledgeEbooksHydratedProjectId === projectId) return;
    const s = get();
    await s.detectCalibre();
    await s.loadCalibreBooks(projectId);
    await s.detectAde();
    await s.loadEpubBooks(projectId);
    await s.loadEpubOverrides(projectId);
    set({ knowledgeEbooksHydratedProjectId: projectId });
  },

  setEpubOverride: async (projectId, epubUri, overrideFilePath) => {
    await api.setEpubOverride(projectId, epubUri, overrideFilePath);
    await get().loadEpubOverrides(projectId);
  },

  clearEpubOverride: async (projectId, epubUri) => {
    await api.clearEpubOverride(projectId, epubUri);
    await get().loadEpubOverrides(projectId);
  },
}));

// --- what the cards show ---

// Only the images the core made itself: a JPEG or PNG carried in the page as Base64.
const COVER_PREFIXES = ['data:image/jpeg;base64,', 'data:image/png;base64,'];
export function safeCoverUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  return COVER_PREFIXES.some((p) => url.startsWith(p)) ? url : null;
}

// A web page's preview image is loaded only from an ordinary web address.
export function safeWebImageUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url.trim());
    return parsed.protocol === 'https:' || parsed.protocol === 'http:' ? parsed.href : null;
  } catch {
    return null;
  }
}

export const NOT_A_WEB_ADDRESS = 'Please enter a valid URL.';
export const ONLY_WEB_ADDRESSES = 'Only web addresses (http:// or https://) can be added.';

// What the user typed, as the address to store: without a scheme it is taken as https, and only
// http and https are accepted, so an address no fetch can follow is refused here and not later.
export function webAddressFromEntry(entry: string): { url: string } | { error: string } {
  const text = entry.trim();
  if (!text || /\s/.test(text)) return { error: NOT_A_WEB_ADDRESS };
  const withScheme = /^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `https://${text.replace(/^\/+/, '')}`;
  let parsed: URL;
  try {
    parsed = new URL(withScheme);
  } catch {
    return { error: NOT_A_WEB_ADDRESS };
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return { error: ONLY_WEB_ADDRESSES };
  if (!parsed.hostname) return { error: NOT_A_WEB_ADDRESS };
  return { url: withScheme };
}

export function isAbsoluteAddress(text: string): boolean {
  try {
    const parsed = new URL(text);
    return !!parsed.protocol && parsed.protocol.length > 1;
  } catch {
    return false;
  }
}

export const sourceTitle = (s: OnlineSource) => s.og_title?.trim() || s.url;
export const sourceSnippet = (s: OnlineSource) => s.og_description?.trim() || 'No preview available yet.';

export function sourceDomain(s: OnlineSource): string {
  try {
    return new URL(s.url).hostname.replace(/^www\./, '') || s.url;
  } catch {
    return s.url;
  }
}

export function sourceDate(s: OnlineSource): string {
  const raw = s.updated_at || s.created_at;
  const t = raw ? Date.parse(raw) : NaN;
  if (!Number.isFinite(t)) return '';
  return new Date(t).toLocaleDateString(undefined, { day: 'numeric', month: 'long', year: 'numeric' });
}

export const bookYear = (pubdate: string | null | undefined) => (pubdate ? pubdate.slice(0, 4) : '');

// In lower case, in the order of the page's locale (the collator `localeCompare` uses); each title
// is lower-cased once rather than at every comparison of a library of thousands.
const titleOrder = new Intl.Collator();
export const byTitle = <T extends { title: string }>(books: readonly T[]) =>
  books
    .map((b) => ({ key: b.title.toLowerCase(), b }))
    .sort((x, y) => titleOrder.compare(x.key, y.key))
    .map((x) => x.b);

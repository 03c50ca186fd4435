import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeCore, updatedProject } from '../testing/fakeCore';
import {
  bookYear,
  isAbsoluteAddress,
  NOT_A_WEB_ADDRESS,
  ONLY_WEB_ADDRESSES,
  webAddressFromEntry,
  safeCoverUrl,
  safeWebImageUrl,
  sourceDomain,
  sourceSnippet,
  sourceTitle,
  useKnowledgeStore,
} from './knowledgeStore';
import { useProjectStore } from './projectStore';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

const initialKnowledge = useKnowledgeStore.getState();
const initialProjects = useProjectStore.getState();
beforeEach(() => {
  useKnowledgeStore.setState(initialKnowledge, true);
  useProjectStore.setState(initialProjects, true);
  useProjectStore.setState({ currentProject: { project_id: 'p1', project_name: 'P', selected_paths: [] } });
});
afterEach(() => {
  delete window.__VARNELITH__;
});

describe('web sources', () => {
  it('are loaded once per project unless forced', async () => {
    const core = fakeCore({ list_online_sources: () => [{ id: 's1', url: 'https://a.example/' }] });
    const k = useKnowledgeStore.getState();
    await k.loadOnlineSources('p1');
    await k.loadOnlineSources('p1');
    await k.loadOnlineSources('p1', { force: true });
    expect(core.calls('list_online_sources')).toHaveLength(2);
    expect(useKnowledgeStore.getState().onlineSources.map((s) => s.id)).toEqual(['s1']);
  });

  it("a project's list that arrives after another project was loaded does not replace that one's", async () => {
    let releaseFirst: (v: unknown) => void = () => {};
    fakeCore({
      list_online_sources: (a) =>
        a.projectId === 'p1'
          ? new Promise((r) => (releaseFirst = () => r([{ id: 'old', url: 'https://old.example/' }])))
          : [{ id: 'new', url: 'https://new.example/' }],
    });
    const k = useKnowledgeStore.getState();
    const first = k.loadOnlineSources('p1');
    await k.loadOnlineSources('p2');
    releaseFirst(undefined);
    await first;
    const s = useKnowledgeStore.getState();
    expect(s.onlineSources.map((x) => x.id)).toEqual(['new']);
    expect(s.knowledgeOnlineHydratedProjectId).toBe('p2');
    expect(s.onlineSourcesLoading).toBe(false);
  });

  it('an added source is selected at once and its preview is fetched once, after it was listed', async () => {
    let listed = [{ id: 's9', url: 'https://news.example/a', last_fetch_status: 'never' }];
    const core = fakeCore({
      upsert_online_source: () => ({ id: 's9' }),
      list_online_sources: () => listed,
      refresh_online_source_metadata: () => {
        listed = [{ ...listed[0], last_fetch_status: 'ok' }];
        return null;
      },
      update_project: updatedProject,
    });
    useKnowledgeStore.setState({ knowledgeOnlineHydratedProjectId: 'p1' });
    await useKnowledgeStore.getState().addOnlineSource('p1', 'https://news.example/a');
    expect(useProjectStore.getState().selectedPaths).toEqual(['web://s9']);
    await vi.waitFor(() => expect(useKnowledgeStore.getState().onlineSources[0].last_fetch_status).toBe('ok'));
    expect(core.calls('refresh_online_source_metadata')).toEqual([{ projectId: 'p1', sourceId: 's9' }]);
  });

  it("the core's refusal becomes the error line and the action fails", async () => {
    fakeCore({
      upsert_online_source: () => {
        throw 'Invalid URL: ftp is not supported';
      },
    });
    await expect(useKnowledgeStore.getState().addOnlineSource('p1', 'ftp://x')).rejects.toBe('Invalid URL: ftp is not supported');
    expect(useKnowledgeStore.getState().onlineSourcesError).toBe('Invalid URL: ftp is not supported');
  });
});

describe('e-book libraries', () => {
  it('are hydrated in order once per project, also when a step fails', async () => {
    const core = fakeCore({
      detect_calibre_library: () => {
        throw 'no calibre';
      },
      list_calibre_books: () => [],
      detect_ade_library: () => ({ available: true, library_path: '/x', library_fingerprint: 'f', error: null }),
      list_epub_books: () => [{ library_fingerprint: 'f', epub_id: 'e1', title: 'T', authors: 'A' }],
      list_epub_overrides: () => {
        throw 'db locked';
      },
    });
    await useKnowledgeStore.getState().hydrateKnowledgeEbooks('p1');
    await useKnowledgeStore.getState().hydrateKnowledgeEbooks('p1');
    expect(core.sent.map(([c]) => c)).toEqual([
      'detect_calibre_library',
      'list_calibre_books',
      'detect_ade_library',
      'list_epub_books',
      'list_epub_overrides',
    ]);
    const s = useKnowledgeStore.getState();
    expect(s.calibreStatus).toEqual({ available: false, error: 'no calibre' });
    expect(s.calibreError).toBeNull(); // the listing after it cleared it
    expect(s.epubStatus.available).toBe(true);
    expect(s.epubBooks).toHaveLength(1);
    expect(s.epubOverrides).toEqual([]);
    expect(s.knowledgeEbooksHydratedProjectId).toBe('p1');
  });

  it('a failing book list keeps the old one and shows its error', async () => {
    fakeCore({
      list_calibre_books: () => {
        throw 'metadata.db is locked';
      },
    });
    useKnowledgeStore.setState({ calibreBooks: [{ library_fingerprint: 'f', book_id: 1, title: 'Old', authors: '' }] });
    await useKnowledgeStore.getState().loadCalibreBooks('p1');
    expect(useKnowledgeStore.getState().calibreBooks.map((b) => b.title)).toEqual(['Old']);
    expect(useKnowledgeStore.getState().calibreError).toBe('metadata.db is locked');
  });

  it('setting and clearing an override reloads the overrides; failures reach the caller', async () => {
    let overrides: unknown[] = [];
    const core = fakeCore({
      set_epub_override: (a) => {
        overrides = [{ epub_uri: a.epubUri, override_file_path: a.overrideFilePath, updated_at: 'now' }];
        return null;
      },
      clear_epub_override: () => {
        overrides = [];
        return null;
      },
      list_epub_overrides: () => overrides,
    });
    await useKnowledgeStore.getState().setEpubOverride('p1', 'epub://f/e1', '/books/better.epub');
    expect(useKnowledgeStore.getState().epubOverrides.map((o) => o.override_file_path)).toEqual(['/books/better.epub']);
    await useKnowledgeStore.getState().clearEpubOverride('p1', 'epub://f/e1');
    expect(useKnowledgeStore.getState().epubOverrides).toEqual([]);
    core.answers.clear_epub_override = () => {
      throw 'No override';
    };
    await expect(useKnowledgeStore.getState().clearEpubOverride('p1', 'epub://f/e1')).rejects.toBe('No override');
  });
});

describe('what the cards show', () => {
  it.each([
    ['data:image/jpeg;base64,AAAA', true],
    ['data:image/png;base64,AAAA', true],
    ['data:image/svg+xml;base64,AAAA', false],
    ['data:text/html;base64,PHNjcmlwdD4=', false],
    ['https://covers.example/x.jpg', false],
    ['javascript:alert(1)', false],
    ['', false],
  ])('the cover %j is shown: %s', (url, shown) => {
    expect(safeCoverUrl(url) !== null).toBe(shown);
  });

  it.each([
    ['https://img.example/a.png', 'https://img.example/a.png'],
    ['http://img.example/a.png', 'http://img.example/a.png'],
    ['javascript:alert(1)', null],
    ['data:image/png;base64,AAAA', null],
    ['not a url', null],
  ])('the preview image %j loads as %j', (url, expected) => {
    expect(safeWebImageUrl(url)).toBe(expected);
  });

  it.each([
    ['example.com', false],
    ['www.example.com/page', false],
    ['https://example.com/a', true],
    ['', false],
  ])('the address %j is accepted: %s', (text, ok) => {
    expect(isAbsoluteAddress(text)).toBe(ok);
  });

  it.each<[string, { url: string } | { error: string }]>([
    ['example.com', { url: 'https://example.com' }],
    ['  www.example.com/page?q=1  ', { url: 'https://www.example.com/page?q=1' }],
    ['127.0.0.1:8080/notes', { url: 'https://127.0.0.1:8080/notes' }],
    ['http://example.com/a', { url: 'http://example.com/a' }],
    ['HTTPS://example.com', { url: 'HTTPS://example.com' }],
    ['ftp://files.example/a', { error: ONLY_WEB_ADDRESSES }],
    ['file:///etc/passwd', { error: ONLY_WEB_ADDRESSES }],
    ['javascript://alert(1)', { error: ONLY_WEB_ADDRESSES }],
    ['two words', { error: NOT_A_WEB_ADDRESS }],
    ['https://', { error: NOT_A_WEB_ADDRESS }],
    ['', { error: NOT_A_WEB_ADDRESS }],
  ])('the entry %j is stored as %j', (entry, expected) => {
    expect(webAddressFromEntry(entry)).toEqual(expected);
  });

  it('a source without a title shows its address and the placeholder snippet; the domain drops www.', () => {
    const s = { id: '1', url: 'https://www.news.example/story', og_title: '  ', og_description: null };
    expect(sourceTitle(s)).toBe('https://www.news.example/story');
    expect(sourceSnippet(s)).toBe('No preview available yet.');
    expect(sourceDomain(s)).toBe('news.example');
    expect(sourceDomain({ id: '2', url: 'not parsed' })).toBe('not parsed');
  });

  it.each([
    ['2019-03-01T00:00:00+00:00', '2019'],
    [null, ''],
    ['', ''],
  ])('pubdate %j gives the year line %j', (pubdate, year) => {
    expect(bookYear(pubdate)).toBe(year);
  });
});

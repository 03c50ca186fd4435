import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadCore } from '../lib/invoke';
import { useKnowledgeStore } from '../stores/knowledgeStore';
import { useProjectStore } from '../stores/projectStore';
import { fakeCore, updatedProject } from '../testing/fakeCore';
import { fetchView } from './knowledge/OnlineSourceCard';
import { KnowledgeView, subtabStorageKey } from './KnowledgeView';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

const initial = { knowledge: useKnowledgeStore.getState(), project: useProjectStore.getState() };
const FP = 'a'.repeat(64);
const none = { available: false, library_path: null, library_fingerprint: null, error: null };
const found = { available: true, library_path: '/lib', library_fingerprint: FP, error: null };
// A project with no web source, and no e-book library on this machine.
const nothingThere = {
  list_online_sources: () => [],
  detect_calibre_library: () => none,
  list_calibre_books: () => [],
  detect_ade_library: () => none,
  list_epub_books: () => [],
  list_epub_overrides: () => [],
};

beforeAll(async () => {
  await loadCore();
});
beforeEach(() => {
  useKnowledgeStore.setState(initial.knowledge, true);
  useProjectStore.setState(initial.project, true);
  useProjectStore.setState({ currentProject: { project_id: 'p1', project_name: 'P', selected_paths: [] } });
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  delete window.__VARNELITH__;
});

describe('web sources', () => {
  it('a preview fetch that fails shows its reason and a retry, never "Loading…" for good', async () => {
    let listed: Record<string, unknown>[] = [];
    let attempt = 0;
    const core = fakeCore({
      list_online_sources: () => listed,
      upsert_online_source: (a) => {
        listed = [{ id: 'w1', url: a.url, last_fetch_status: 'never' }];
        return listed[0];
      },
      refresh_online_source_metadata: () => {
        attempt += 1;
        // First no answer at all (the core writes nothing), then a status it stores, then the page.
        if (attempt === 1) throw 'Failed to fetch URL: connection refused';
        if (attempt === 2) {
          listed = [{ ...listed[0], last_fetch_status: 'failed', last_error: 'HTTP 503 Service Unavailable' }];
          return Promise.reject('Failed to update fetch status');
        }
        listed = [{ ...listed[0], last_fetch_status: 'ok', last_error: null, og_title: 'Tides' }];
        return null;
      },
      update_project: updatedProject,
    });
    render(<KnowledgeView />);
    await screen.findByText('Nothing here yet. Add your first online source above.');
    const field = screen.getByRole('textbox', { name: 'Add a website, article, or other link' });
    fireEvent.change(field, { target: { value: 'https://news.example/a' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe('Preview could not be fetchedFailed to fetch URL: connection refusedRetry');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain('Failed to update fetch status'));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByRole('button', { name: 'Tides' });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(core.calls('refresh_online_source_metadata')).toHaveLength(3);
    // Retrying does not toggle the card's selection.
    expect(useProjectStore.getState().selectedPaths).toEqual(['web://w1']);
  }, 20000);

  it.each<[Record<string, unknown>, { running: boolean; error: string | null } | undefined, string]>([
    [{ last_fetch_status: 'never' }, { running: true, error: null }, 'loading'],
    [{ last_fetch_status: 'never' }, undefined, 'unfetched'],
    [{ last_fetch_status: 'failed', last_error: 'HTTP 404' }, undefined, 'failed'],
    [{ last_fetch_status: 'ok' }, { running: false, error: 'gone' }, 'done'],
    [{ last_fetch_status: 'ok' }, undefined, 'done'],
  ])('a source %j with the fetch %j shows %s', (source, fetch, kind) => {
    expect(fetchView({ id: 'w', url: 'https://a.example/', ...source }, fetch).kind).toBe(kind);
  });

  it('a bare host name is refused in the view; a full address is added, selected and loading its preview', async () => {
    let listed: unknown[] = [];
    const core = fakeCore({
      list_online_sources: () => listed,
      upsert_online_source: (a) => {
        listed = [{ id: 'w1', url: a.url, last_fetch_status: 'never', created_at: '2026-01-02T10:00:00+00:00' }];
        return listed[0];
      },
      refresh_online_source_metadata: () => new Promise(() => undefined),
      update_project: updatedProject,
    });
    render(<KnowledgeView />);
    await screen.findByText('Nothing here yet. Add your first online source above.');
    const field = screen.getByRole('textbox', { name: 'Add a website, article, or other link' });
    fireEvent.change(field, { target: { value: 'ftp://files.example/a' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await screen.findByText('Only web addresses (http:// or https://) can be added.');
    expect(core.calls('upsert_online_source')).toEqual([]);

    // Without a scheme the address is taken as https.
    fireEvent.change(field, { target: { value: '  news.example/a  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    const card = await screen.findByRole('button', { name: 'https://news.example/a' });
    expect(core.calls('upsert_online_source')).toEqual([{ projectId: 'p1', url: 'https://news.example/a' }]);
    expect(card.textContent).toContain('Loading…');
    expect(card.textContent).toContain('No preview available yet.');
    await waitFor(() => expect(card.getAttribute('aria-pressed')).toBe('true'));
    expect(useProjectStore.getState().selectedPaths).toEqual(['web://w1']);
    // The field empties once the add has settled, which follows the selection.
    await waitFor(() => expect((field as HTMLInputElement).value).toBe(''));
    expect(screen.queryByText('Only web addresses (http:// or https://) can be added.')).toBeNull();
  });

  it('the sidebar stops at its narrowest and widest', async () => {
    fakeCore({ list_online_sources: () => [] });
    render(<KnowledgeView />);
    const handle = screen.getByRole('separator', { name: 'Resize knowledge sidebar' });
    const sidebar = screen.getByRole('complementary', { name: 'Knowledge sources' });
    const drag = (dx: number) => {
      fireEvent.mouseDown(handle, { clientX: 500 });
      fireEvent.mouseMove(window, { clientX: 500 + dx });
      fireEvent.mouseUp(window);
    };
    drag(400);
    expect(sidebar.style.width).toBe('200px');
    drag(-400);
    expect(sidebar.style.width).toBe('90px');
  });
});

describe('e-books', () => {
  const book = (id: number, title: string, pubdate: string | null, cover: string | null) => ({
    library_fingerprint: FP,
    book_id: id,
    title,
    authors: 'A. Writer',
    pubdate,
    cover_data_url: cover,
  });

  it('the source shown last for a project comes back, calibre books are sorted and covers only from image data', async () => {
    sessionStorage.setItem(subtabStorageKey('p1'), 'ebooks');
    fakeCore({
      ...nothingThere,
      detect_calibre_library: () => found,
      list_calibre_books: () => [
        book(2, 'beta', null, 'data:text/html;base64,PHNjcmlwdD4='),
        book(1, 'Alpha', '2019-03-01T00:00:00+00:00', 'data:image/png;base64,iVBORw0KGgo='),
      ],
      update_project: updatedProject,
    });
    const { container } = render(<KnowledgeView />);
    await screen.findByText('Calibre');
    const titles = [...container.querySelectorAll('.vl-know-book .vl-know-title')].map((e) => e.textContent);
    expect(titles).toEqual(['Alpha', 'beta']);
    const images = [...container.querySelectorAll('.vl-know-cover img')].map((e) => e.getAttribute('src'));
    expect(images).toEqual(['data:image/png;base64,iVBORw0KGgo=']);
    expect([...container.querySelectorAll('.vl-know-year')].map((e) => e.textContent)).toEqual(['2019']);
    fireEvent.click(screen.getByRole('button', { name: 'Alpha' }));
    await waitFor(() => expect(useProjectStore.getState().selectedPaths).toEqual([`calibre://${FP}/1`]));
  });

  // A tick of an earlier state of the library can be seen and removed; ticking the listed book it
  // names replaces it rather than adding a second; a book without a convertible format is marked
  // and cannot be ticked.
  it('stale calibre ticks show and go, count once, and unconvertible books are marked', async () => {
    sessionStorage.setItem(subtabStorageKey('p1'), 'ebooks');
    const OLD = 'b'.repeat(64);
    useProjectStore.setState({
      currentProject: { project_id: 'p1', project_name: 'P', selected_paths: [`calibre://${OLD}/1`, `calibre://${OLD}/9`] },
      selectedPaths: [`calibre://${OLD}/1`, `calibre://${OLD}/9`],
      selectedPathsSet: new Set([`calibre://${OLD}/1`, `calibre://${OLD}/9`]),
    });
    fakeCore({
      ...nothingThere,
      detect_calibre_library: () => found,
      list_calibre_books: () => [
        { ...book(1, 'Alpha', null, null), formats: ['epub', 'azw3'] },
        { ...book(2, 'Kindle Only', null, null), formats: ['azw3', 'mobi'] },
      ],
      update_project: updatedProject,
    });
    render(<KnowledgeView />);
    await screen.findByText('Calibre');
    expect(screen.getByText('Book 1')).toBeTruthy();
    expect(screen.getByText('Book 9')).toBeTruthy();
    expect(screen.getByText('No convertible format (EPUB, PDF, DOCX, TXT or MD)')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Kindle Only' }));
    expect(useProjectStore.getState().selectedPaths).toEqual([`calibre://${OLD}/1`, `calibre://${OLD}/9`]);

    fireEvent.click(screen.getByRole('button', { name: 'Alpha' }));
    await waitFor(() =>
      expect(useProjectStore.getState().selectedPaths).toEqual([`calibre://${OLD}/9`, `calibre://${FP}/1`]),
    );
    expect(screen.queryByText('Book 1')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Remove book 9' }));
    await waitFor(() => expect(useProjectStore.getState().selectedPaths).toEqual([`calibre://${FP}/1`]));
    expect(screen.queryByText('Book 9')).toBeNull();
  });

  it('with only Adobe Digital Editions its books are listed, though calibre is the first choice', async () => {
    sessionStorage.setItem(subtabStorageKey('p1'), 'ebooks');
    fakeCore({
      ...nothingThere,
      detect_ade_library: () => found,
      list_epub_books: () => [{ library_fingerprint: FP, epub_id: 'e'.repeat(64), title: 'Sea Novel', authors: 'Ann Reed' }],
    });
    render(<KnowledgeView />);
    await screen.findByText('Sea Novel');
    expect(screen.getByText('Adobe Digital Editions')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Adobe Digital Editions/ })).toBeNull();
  });

  it('with no library and no book the help panel is shown; choosing a source is remembered for the project', async () => {
    fakeCore(nothingThere);
    render(<KnowledgeView />);
    fireEvent.click(screen.getByRole('button', { name: 'E-Books' }));
    await screen.findByText('Add trusted knowledge to your prompts.');
    expect(sessionStorage.getItem(subtabStorageKey('p1'))).toBe('ebooks');
  });

  it('another project shows the source last shown for it, and keeps the first one\'s choice', async () => {
    sessionStorage.setItem(subtabStorageKey('p1'), 'ebooks');
    const core = fakeCore(nothingThere);
    render(<KnowledgeView />);
    await screen.findByText('Add trusted knowledge to your prompts.');
    act(() => useProjectStore.setState({ currentProject: { project_id: 'p2', project_name: 'Q', selected_paths: [] } }));
    await screen.findByText('Nothing here yet. Add your first online source above.');
    expect(sessionStorage.getItem(subtabStorageKey('p1'))).toBe('ebooks');
    expect(sessionStorage.getItem(subtabStorageKey('p2'))).toBe('online');
    // The e-books of the project shown on Online are not asked for.
    expect(core.calls('list_calibre_books').map((a) => a.projectId)).toEqual(['p1']);
  });
});

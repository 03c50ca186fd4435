// The OneNote pages of a Microsoft account as one flat list, paged; each page can be ticked into
// the selection like a file.
import { useEffect, useRef, useState } from 'react';
import { Button, PrimaryButton } from '../components/controls';
import { FileRow } from '../components/sidebar';
import { Skeleton } from '../components/surfaces';
import * as api from '../lib/api';
import { failureText } from '../lib/invoke';
import { buildOneNotePageUri, pathsEqual } from '../lib/paths';
import { useProjectStore } from '../stores/projectStore';

interface Page {
  id: string;
  title?: string;
  display_label: string;
}

export function OneNotePagesView({
  accountId,
  onenoteReady,
  onEnableOnenote,
}: {
  accountId: string;
  onenoteReady: boolean;
  onEnableOnenote: () => void;
}) {
  const [pages, setPages] = useState<Page[]>([]);
  const [token, setToken] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadingMore, setLoadingMore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const loadingMoreRef = useRef(false);
  const selectedPaths = useProjectStore((s) => s.selectedPaths);
  const togglePath = useProjectStore((s) => s.togglePath);

  useEffect(() => {
    let live = true;
    setPages([]);
    setToken(null);
    setError(null);
    if (!onenoteReady) {
      setLoading(false);
      return;
    }
    setLoading(true);
    api.listMicrosoftOnenotePagesFlat(accountId, null).then(
      (answer) => {
        if (!live) return;
        setPages(answer.pages);
        setToken(answer.next_page_token ?? null);
        setLoading(false);
      },
      (failure) => {
        if (!live) return;
        setError(failureText(failure));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [accountId, onenoteReady]);

  const loadMore = async () => {
    if (!onenoteReady || loadingMoreRef.current || !token) return;
    loadingMoreRef.current = true;
    setError(null);
    setLoadingMore(true);
    try {
      const answer = await api.listMicrosoftOnenotePagesFlat(accountId, token);
      setPages((old) => [...old, ...answer.pages]);
      setToken(answer.next_page_token ?? null);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      loadingMoreRef.current = false;
      setLoadingMore(false);
    }
  };

  if (!onenoteReady) {
    return (
      <div className="vl-onenote-enable">
        <h3>Enable OneNote access</h3>
        <p className="vl-muted">
          Grant Notes.Read when prompted so we can list your pages. This is optional and only used for OneNote.
        </p>
        <PrimaryButton onClick={onEnableOnenote}>Enable OneNote access</PrimaryButton>
      </div>
    );
  }

  const isSelected = (uri: string) => selectedPaths.some((p) => pathsEqual(p, uri));
  return (
    <div className="vl-onenote">
      <p className="vl-muted vl-onenote-header">
        OneNote pages (flat list). Select pages to include in context; they convert like other HTML sources.
      </p>
      <div className="vl-onenote-list">
        {loading ? (
          Array.from({ length: 8 }, (_, i) => (
            <div key={i} className="vl-browser-row" aria-hidden="true">
              <Skeleton className="vl-skeleton-bar" />
            </div>
          ))
        ) : error ? (
          <p className="vl-danger-text">{error}</p>
        ) : pages.length === 0 ? (
          <p className="vl-muted">No items</p>
        ) : (
          pages.map((page) => {
            const uri = buildOneNotePageUri(accountId, page.id);
            return (
              <FileRow key={page.id} name={page.display_label} selected={isSelected(uri)} onToggle={() => void togglePath(uri)} />
            );
          })
        )}
        {token && (
          <Button variant="secondary" disabled={loadingMore} onClick={() => void loadMore()}>
            {loadingMore ? 'Loading…' : 'Load more'}
          </Button>
        )}
      </div>
    </div>
  );
}

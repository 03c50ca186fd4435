// A web source's card: its preview, the fetch running or failed (with the reason and a retry, so a
// page that cannot be fetched never looks as if it were still loading), and the selection tick.
import { useState } from 'react';
import { activateOnKeys } from '../../components/sidebar';
import * as api from '../../lib/api';
import {
  safeWebImageUrl,
  sourceDate,
  sourceDomain,
  sourceSnippet,
  sourceTitle,
  type OnlineSource,
  type SourceFetch,
} from '../../stores/knowledgeStore';

export const openExternal = (url: string) => void api.openUrl(url).catch(() => undefined);

export function SelectionTick({ selected }: { selected: boolean }) {
  return (
    <span className={'vl-know-tick' + (selected ? ' vl-know-tick-on' : '')} aria-hidden="true">
      {selected && '✓'}
    </span>
  );
}

type FetchView = { kind: 'loading' } | { kind: 'failed'; reason: string } | { kind: 'unfetched' } | { kind: 'done' };

// What the preview area says. A fetch of this run decides while it runs and when it failed without
// the core storing it; else the stored status: "never" with no fetch running means none was made.
export function fetchView(source: OnlineSource, fetch: SourceFetch | undefined): FetchView {
  if (fetch?.running) return { kind: 'loading' };
  const status = source.last_fetch_status ?? 'never';
  if (fetch?.error && status !== 'ok') return { kind: 'failed', reason: fetch.error };
  if (status === 'failed') return { kind: 'failed', reason: source.last_error?.trim() || 'The page could not be fetched.' };
  if (status === 'never') return fetch ? { kind: 'failed', reason: 'The page could not be fetched.' } : { kind: 'unfetched' };
  return { kind: 'done' };
}

function FetchOverlay({ view, onRetry }: { view: FetchView; onRetry(): void }) {
  if (view.kind === 'done') return null;
  if (view.kind === 'loading') return <div className="vl-know-loading">Loading…</div>;
  const retry = (
    <button
      type="button"
      className="vl-know-retry"
      onClick={(e) => {
        e.stopPropagation();
        onRetry();
      }}
      onKeyDown={(e) => e.stopPropagation()}
    >
      {view.kind === 'failed' ? 'Retry' : 'Fetch preview'}
    </button>
  );
  return (
    <div className={'vl-know-loading vl-know-fetch-' + view.kind} role={view.kind === 'failed' ? 'alert' : undefined}>
      <div className="vl-know-fetch-title">{view.kind === 'failed' ? 'Preview could not be fetched' : 'No preview fetched yet'}</div>
      {view.kind === 'failed' && <div className="vl-know-fetch-reason">{view.reason}</div>}
      {retry}
    </div>
  );
}

export function OnlineSourceCard({
  source,
  selected,
  fetch,
  onToggle,
  onRetry,
}: {
  source: OnlineSource;
  selected: boolean;
  fetch?: SourceFetch;
  onToggle(): void;
  onRetry(): void;
}) {
  const image = safeWebImageUrl(source.og_image_url);
  // An image that does not load (gone, or refused by the window's policy) leaves the shaded area.
  const [imageFailed, setImageFailed] = useState(false);
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      aria-label={sourceTitle(source)}
      className={'vl-know-card vl-know-web-card' + (selected ? ' vl-know-card-on' : '')}
      data-source-id={source.id}
      onClick={onToggle}
      onKeyDown={activateOnKeys(onToggle)}
    >
      <div className="vl-know-web-image">
        {image && !imageFailed ? (
          <img src={image} alt="" referrerPolicy="no-referrer" onError={() => setImageFailed(true)} />
        ) : (
          <div className="vl-know-shade" />
        )}
        <FetchOverlay view={fetchView(source, fetch)} onRetry={onRetry} />
        <SelectionTick selected={selected} />
      </div>
      <div className="vl-know-web-text">
        <div className="vl-know-date">{sourceDate(source)}</div>
        <div className="vl-know-title">{sourceTitle(source)}</div>
        <div className="vl-know-snippet">{sourceSnippet(source)}</div>
        <div className="vl-know-domain">{sourceDomain(source)}</div>
        <button
          type="button"
          className="vl-know-visit"
          onClick={(e) => {
            e.stopPropagation();
            openExternal(source.url);
          }}
          onKeyDown={(e) => e.stopPropagation()}
        >
          Visit Link
        </button>
      </div>
    </div>
  );
}

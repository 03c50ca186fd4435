// Where the open browser, or the open folder or label, stands: "Folders > a > b".
import { mailboxPathExists } from '../../stores/mailModel';
import type { MailboxBrowserState } from './hooks';
import type { BrowserKind } from './parts';

export function Breadcrumb({ kind, nav }: { kind: BrowserKind; nav: MailboxBrowserState }) {
  const path = nav.pathOf(kind);
  return (
    <nav className="vl-mail-breadcrumb" aria-label="Mailbox location">
      {[kind === 'labels' ? 'Labels' : 'Folders', ...path].map((part, k, all) => (
        <span key={k}>
          {k > 0 && <span className="vl-muted"> &gt; </span>}
          {k < all.length - 1 ? (
            <button
              type="button"
              className="vl-link"
              onClick={() => {
                const cut = path.slice(0, k);
                if (k === 0 || mailboxPathExists(nav.poolOf(kind), cut)) nav.setPathOf(kind, cut);
                nav.setBrowser(kind);
              }}
            >
              {part}
            </button>
          ) : (
            <span>{part}</span>
          )}
        </span>
      ))}
    </nav>
  );
}

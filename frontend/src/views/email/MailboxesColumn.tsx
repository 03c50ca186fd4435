// The mailboxes column: the system mailboxes, then the folder and label browsers' entries.
import { Icon } from '../../components/Icon';
import type { ConnectedAccount } from '../../lib/types';
import { defaultMailboxId, inboxOfGroups, type MailboxGroup, type NavigationRow } from '../../stores/mailModel';
import { useEmailStore } from '../../stores/mailStore';
import { openMailbox, type MailboxBrowserState } from './hooks';
import { BROWSER_ROWS, mailboxIcon, SectionLabel, type BrowserKind } from './parts';

interface MailboxesColumnProps {
  active: ConnectedAccount | null;
  open: boolean;
  onToggle(): void;
  groups: MailboxGroup[];
  navRows: NavigationRow[];
  nav: MailboxBrowserState;
}

export function MailboxesColumn({ active, open, onToggle, groups, navRows, nav }: MailboxesColumnProps) {
  const labels = useEmailStore((s) => s.labels);
  const selectedLabel = useEmailStore((s) => s.selectedLabel);
  const labelsLoadInFlight = useEmailStore((s) => s.labelsLoadInFlight);
  const { browser, setBrowser, poolOf, resetPaths } = nav;
  const defaultInbox = inboxOfGroups(groups) ?? (active?.provider === 'google' ? 'INBOX' : null);
  const browserLoadingEmpty = labelsLoadInFlight && !labels.length;
  const browserShown: Record<BrowserKind, boolean> = {
    folders: poolOf('folders').length > 0 || labelsLoadInFlight,
    labels: active?.provider === 'google' && (poolOf('labels').length > 0 || labelsLoadInFlight),
  };

  return (
    <aside className={'vl-mail-side' + (open ? '' : ' vl-mail-side-collapsed')} aria-label="Mailboxes">
      <div className="vl-mail-side-head">
        {open && <SectionLabel>Mailboxes</SectionLabel>}
        <button
          type="button"
          className="vl-icon-button vl-mail-toggle"
          aria-label={open ? 'Collapse mailboxes panel' : 'Expand mailboxes panel'}
          onClick={onToggle}
        >
          <Icon name="sidePanelOpen" size={14} className={open ? 'vl-turned' : undefined} />
        </button>
      </div>
      {active && (
        <nav className="vl-mail-nav" aria-label="Mailbox navigation">
          {navRows.map((row) => {
            const current =
              browser === null && (row.item ? row.item.id === selectedLabel : row.key === 'inbox' && !!defaultInbox && selectedLabel === defaultInbox);
            return (
              <button
                key={row.key}
                type="button"
                className={'vl-mail-nav-row' + (current ? ' vl-mail-current' : '') + (row.disabled ? ' vl-mail-dim' : '')}
                disabled={row.disabled}
                aria-current={current ? 'true' : undefined}
                title={open ? undefined : row.label}
                onClick={() => {
                  setBrowser(null);
                  if (row.item) {
                    openMailbox(row.item.id);
                    return;
                  }
                  resetPaths();
                  void (async () => {
                    const id = inboxOfGroups(groups) ?? (active ? await defaultMailboxId(active) : null);
                    if (id) openMailbox(id);
                  })();
                }}
              >
                <Icon name={mailboxIcon(row.icon)} size={14} variant={current ? 'purple' : 'gray'} />
                {open && <span>{row.label}</span>}
              </button>
            );
          })}
          {BROWSER_ROWS.filter((b) => browserShown[b.kind]).map((b) => (
            <button
              key={b.kind}
              type="button"
              className={'vl-mail-nav-row' + (browser === b.kind ? ' vl-mail-current' : '') + (browserLoadingEmpty ? ' vl-mail-dim vl-mail-shimmer' : '')}
              disabled={browserLoadingEmpty}
              title={open ? undefined : b.label}
              onClick={() => setBrowser((o) => (o === b.kind ? null : b.kind))}
            >
              <Icon name={b.icon} size={14} variant={browser === b.kind ? 'purple' : 'gray'} />
              {open && <span>{b.label}</span>}
            </button>
          ))}
        </nav>
      )}
    </aside>
  );
}

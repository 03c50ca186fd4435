// Small pieces the Email tab's columns share.
import type { ReactNode } from 'react';
import type { IconName } from '../../components/icons';
import { Skeleton } from '../../components/surfaces';
import type { ConnectedAccount } from '../../lib/types';

const PLACEHOLDER_ROWS = 8;

const MAILBOX_ICONS: Record<string, IconName> = {
  inbox: 'email',
  sent: 'sent',
  drafts: 'drafts',
  important: 'star',
  archive: 'archive',
  trash: 'trash',
  spam: 'spam',
  folder: 'folder',
  label: 'label',
};
export const mailboxIcon = (icon: string): IconName => MAILBOX_ICONS[icon] ?? 'folder';

export type BrowserKind = 'folders' | 'labels';
export const BROWSER_ROWS: { kind: BrowserKind; label: string; icon: IconName }[] = [
  { kind: 'folders', label: 'Folders', icon: 'folder' },
  { kind: 'labels', label: 'Labels', icon: 'label' },
];

export const accountHeading = (a: ConnectedAccount) => {
  const local = a.email.split('@')[0];
  return `${a.provider === 'microsoft' ? 'Outlook' : 'Gmail'} – ${local || a.email}`;
};

// The paper-clip mark of a message with attachments.
export function PaperClip() {
  return (
    <svg className="vl-mail-clip" viewBox="0 0 24 24" width="11" height="11" role="img" aria-label="Has attachments">
      <path
        d="M20 11.5l-8.1 8.1a5 5 0 0 1-7.1-7.1l8.5-8.5a3.3 3.3 0 0 1 4.7 4.7l-8.5 8.5a1.7 1.7 0 0 1-2.4-2.4l7.8-7.8"
        fill="none"
        stroke="currentColor"
        strokeWidth="2"
        strokeLinecap="round"
      />
    </svg>
  );
}

export function SectionLabel({ children }: { children: ReactNode }) {
  return <div className="vl-mail-section-label">{children}</div>;
}

export function PlaceholderRows() {
  return (
    <div className="vl-mail-placeholders" aria-label="Loading threads">
      {Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => (
        <div key={i} className="vl-mail-placeholder-row">
          <Skeleton className="vl-mail-skel-line vl-mail-skel-short" />
          <Skeleton className="vl-mail-skel-line" />
        </div>
      ))}
    </div>
  );
}

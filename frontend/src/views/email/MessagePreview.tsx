// The preview column: the open message's header, attachments and text.
import { Skeleton } from '../../components/surfaces';
import { senderAddress, senderName, type MailMessageDetail } from '../../stores/mailModel';
import { useEmailStore } from '../../stores/mailStore';
import { PlaceholderRows } from './parts';

function longDate(m: Pick<MailMessageDetail, 'internal_date' | 'date'>): string {
  const t = typeof m.internal_date === 'number' ? m.internal_date : m.date ? Date.parse(m.date) : NaN;
  if (!Number.isFinite(t)) return '';
  return new Date(t).toLocaleString(undefined, {
    weekday: 'long',
    year: 'numeric',
    month: 'long',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export function MessagePreview({ message, mode }: { message: MailMessageDetail; mode?: 'inline' }) {
  const attachments = message.attachments ?? [];
  return (
    <article className="vl-mail-preview" aria-label="Message preview">
      {mode === 'inline' && <div className="vl-mail-preview-pulse" aria-hidden="true" />}
      <header className="vl-mail-preview-header">
        <h2 className="vl-mail-preview-subject">{message.subject || '(No subject)'}</h2>
        <div className="vl-mail-preview-line">
          <span className="vl-mail-preview-key">From:</span>
          <span>
            <span className="vl-mail-preview-name">{senderName(message.from)}</span>
            <span className="vl-mail-preview-address">{senderAddress(message.from)}</span>
          </span>
        </div>
        {message.to && (
          <div className="vl-mail-preview-line">
            <span className="vl-mail-preview-key">To:</span>
            <span>{message.to}</span>
          </div>
        )}
        <div className="vl-mail-preview-line">
          <span className="vl-mail-preview-key">Date:</span>
          <span>{longDate(message)}</span>
        </div>
      </header>
      {attachments.length > 0 && (
        <section className="vl-mail-attachments">
          <div className="vl-mail-preview-key">Attachments ({attachments.length})</div>
          {attachments.map((a, i) => (
            <div key={a.id ?? i} className="vl-mail-attachment">
              <span>{a.filename}</span>
              {typeof a.size === 'number' && <span className="vl-muted">{(a.size / 1024).toFixed(1)} KB</span>}
            </div>
          ))}
        </section>
      )}
      <div className="vl-mail-preview-body vl-prewrap">{message.snippet || '(No content available)'}</div>
    </article>
  );
}

export function PreviewColumn() {
  const selectedMessage = useEmailStore((s) => s.selectedMessage);
  const messageOpenInFlight = useEmailStore((s) => s.messageOpenInFlight);
  const isLoading = useEmailStore((s) => s.isLoading);
  return (
    <div className="vl-mail-preview-pane">
      {messageOpenInFlight && !selectedMessage ? (
        <div className="vl-mail-preview" aria-busy="true">
          <Skeleton className="vl-mail-skel-header" />
          <PlaceholderRows />
        </div>
      ) : (
        selectedMessage && <MessagePreview message={selectedMessage} mode={isLoading ? 'inline' : undefined} />
      )}
    </div>
  );
}

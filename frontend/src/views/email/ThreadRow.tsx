// One thread in the list, with its tick and, when expanded, its messages.
import { Icon } from '../../components/Icon';
import { formatMessageDate, senderName, type MailThread } from '../../stores/mailModel';
import { useEmailStore } from '../../stores/mailStore';
import { PaperClip } from './parts';

export interface ThreadRowProps {
  thread: MailThread;
  accountId: string;
  ticked: boolean;
  expanded: boolean;
  previewId: string | null;
  onOpen(messageId: string, accountId: string): void;
}

export function ThreadRow({ thread, accountId, ticked, expanded, previewId, onOpen }: ThreadRowProps) {
  const latest = thread.latestMessage;
  const many = thread.messages.length > 1;
  const hasAttachments = thread.messages.some((m) => (m.attachments ?? []).length > 0);
  const inPreview = previewId === latest.id;
  return (
    <li
      className={'vl-mail-thread' + (ticked ? ' vl-mail-ticked' : '') + (inPreview && !expanded ? ' vl-mail-in-preview' : '')}
      data-thread-id={thread.threadId}
    >
      <div className="vl-mail-row" onClick={() => onOpen(latest.id, accountId)}>
        <input
          type="checkbox"
          className="vl-check vl-mail-tick"
          checked={ticked}
          aria-label={ticked ? 'Deselect thread for context' : 'Select thread for context'}
          onClick={(e) => e.stopPropagation()}
          onChange={() => void useEmailStore.getState().toggleThread(thread.threadId, accountId)}
        />
        <div className="vl-mail-row-main">
          <div className="vl-mail-row-top">
            <span className="vl-mail-sender">{senderName(latest.from)}</span>
            {hasAttachments && <PaperClip />}
            {many && <span className="vl-count-badge vl-mail-count">{thread.messages.length}</span>}
            <span className="vl-mail-date">{formatMessageDate(latest)}</span>
          </div>
          <div className="vl-mail-subject">{latest.subject || '(No subject)'}</div>
          <div className="vl-mail-snippet">{latest.snippet ?? ''}</div>
        </div>
        {many && (
          <button
            type="button"
            className="vl-mail-expand"
            aria-label={expanded ? 'Collapse thread' : 'Expand thread'}
            aria-expanded={expanded}
            onClick={(e) => {
              e.stopPropagation();
              useEmailStore.getState().toggleThreadExpanded(thread.threadId);
            }}
          >
            <Icon name="dropdown" size={12} className={expanded ? 'vl-turned' : undefined} />
          </button>
        )}
      </div>
      {expanded && (
        <ul className="vl-mail-thread-messages">
          {thread.messages.map((m) => (
            <li key={m.id}>
              <button
                type="button"
                className={'vl-mail-thread-message' + (previewId === m.id ? ' vl-mail-in-preview-tint' : '')}
                onClick={() => onOpen(m.id, accountId)}
              >
                <span className="vl-mail-sender">{senderName(m.from)}</span>
                {(m.attachments ?? []).length > 0 && <PaperClip />}
                <span className="vl-mail-snippet vl-mail-snippet-one">{m.snippet ?? ''}</span>
                <span className="vl-mail-date">{formatMessageDate(m)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

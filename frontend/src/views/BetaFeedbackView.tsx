// The Beta feedback screen: a short report with the recent log lines of the session.
import { useEffect, useState, type FormEvent } from 'react';
import { commonProperties } from '../lib/analytics';
import { useUiStore, type BetaFeedbackLogEntry } from '../stores/uiStore';
import './settings.css';

export const NAME_KEY = 'beta_feedback_name';
export const EMAIL_KEY = 'beta_feedback_email';

export interface BetaFeedbackReport {
  name: string;
  email: string;
  description: string;
  timestamp: string;
  app: unknown;
  environment: unknown;
  version: unknown;
  logs: { timestamp: string; message: string; source?: string }[];
}

export type FeedbackAnswer = { ok: true } | { ok: false; reason?: string };

export function buildFeedbackReport(
  fields: { name: string; email: string; description: string },
  log: readonly BetaFeedbackLogEntry[],
  now = new Date(),
): BetaFeedbackReport {
  const common = commonProperties();
  return {
    name: fields.name.trim(),
    email: fields.email.trim(),
    description: fields.description.trim(),
    timestamp: now.toISOString(),
    app: common.app,
    environment: common.environment,
    version: common.version,
    logs: log.slice(-20).map((e) => ({
      timestamp: e.timestamp,
      message: e.message,
      ...(e.source ? { source: e.source } : {}),
    })),
  };
}

// Reports have no destination in this release: handing one over always succeeds.
let deliver: (report: BetaFeedbackReport) => Promise<FeedbackAnswer> = async () => ({ ok: true });
export function setFeedbackDeliveryForTests(fn?: (report: BetaFeedbackReport) => Promise<FeedbackAnswer>) {
  deliver = fn ?? (async () => ({ ok: true }));
}

const readKey = (key: string) => {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
};
const writeKeys = (name: string, email: string) => {
  try {
    localStorage.setItem(NAME_KEY, name);
    localStorage.setItem(EMAIL_KEY, email);
  } catch {
    // Only a convenience for the next report.
  }
};

export function BetaFeedbackView() {
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [description, setDescription] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [thanks, setThanks] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setName(readKey(NAME_KEY));
    setEmail(readKey(EMAIL_KEY));
  }, []);

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!description.trim() || submitting) return;
    setError(null);
    setThanks(false);
    setSubmitting(true);
    try {
      const answer = await deliver(buildFeedbackReport({ name, email, description }, useUiStore.getState().betaFeedbackLog));
      if (answer.ok) {
        writeKeys(name, email);
        setDescription('');
        setThanks(true);
      } else {
        setError(answer.reason === 'throttled' ? 'Please wait a moment before submitting again.' : 'Something went wrong. Please try again.');
      }
    } catch {
      setError('Something went wrong. Please try again.');
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <section className="vl-settings" aria-label="Beta feedback">
      <div className="vl-settings-column">
        <h1 className="vl-heading">Beta feedback</h1>
        <section className="vl-section-card" aria-label="Report an issue">
          <h2 className="vl-section-title">Report an issue</h2>
          <p className="vl-muted">Tell us what didn't work as expected. This helps us improve Varnelith quickly.</p>
          {thanks ? (
            <div className="vl-feedback-thanks">
              <p>Thanks, we'll take a look and follow up if needed.</p>
              <button type="button" className="vl-link-button" onClick={() => setThanks(false)}>
                Submit another report
              </button>
            </div>
          ) : (
            <form className="vl-feedback-form" onSubmit={(e) => void submit(e)}>
              <label htmlFor="beta-feedback-name">Name</label>
              <input
                id="beta-feedback-name"
                className="vl-input vl-feedback-input"
                autoComplete="name"
                value={name}
                onChange={(e) => setName(e.target.value)}
                onBlur={() => writeKeys(name, email)}
              />
              <label htmlFor="beta-feedback-email">Email</label>
              <input
                id="beta-feedback-email"
                type="email"
                className="vl-input vl-feedback-input"
                autoComplete="email"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
                onBlur={() => writeKeys(name, email)}
              />
              <label htmlFor="beta-feedback-description">
                Issue Description<span className="vl-required"> *</span>
              </label>
              <textarea
                id="beta-feedback-description"
                className="vl-input vl-feedback-input vl-feedback-textarea"
                required
                rows={6}
                placeholder="Describe what happened…"
                value={description}
                onChange={(e) => setDescription(e.target.value)}
              />
              <p className="vl-muted vl-small">System logs will be included automatically</p>
              {error && (
                <p role="alert" className="vl-danger-text">
                  {error}
                </p>
              )}
              <button
                type="submit"
                className="vl-button vl-button-primary vl-button-md"
                disabled={!description.trim() || submitting}
                aria-busy={submitting || undefined}
              >
                {submitting ? 'Submitting…' : 'Submit'}
              </button>
            </form>
          )}
        </section>
      </div>
    </section>
  );
}

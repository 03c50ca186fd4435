// The sign-in dialog: an e-mail link, or Google or Microsoft through the hosted backend.
import { useEffect, useRef, useState } from 'react';
import { Button, TextInput } from '../components/controls';
import { ModalShell, useModalDismiss } from '../components/surfaces';
import { getBackendClient } from '../lib/hostedBackend';
import { NOT_CONFIGURED_MESSAGE, signInWithEmailLink, signInWithProvider } from '../lib/hostedSession';
import { useAuthStore } from '../stores/authStore';

type Provider = 'google' | 'azure';

function GoogleMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M15.7 8.2c0-.6-.1-1.1-.2-1.6H8v3h4.3a3.7 3.7 0 0 1-1.6 2.4v2h2.6c1.5-1.4 2.4-3.4 2.4-5.8z" fill="#4285F4" />
      <path d="M8 16c2.2 0 4-.7 5.3-2l-2.6-2a4.8 4.8 0 0 1-7.2-2.5H.8v2A8 8 0 0 0 8 16z" fill="#34A853" />
      <path d="M3.5 9.5a4.8 4.8 0 0 1 0-3v-2H.8a8 8 0 0 0 0 7.1z" fill="#FBBC05" />
      <path d="M8 3.2c1.2 0 2.3.4 3.2 1.2l2.3-2.3A8 8 0 0 0 .8 4.5l2.7 2A4.8 4.8 0 0 1 8 3.2z" fill="#EA4335" />
    </svg>
  );
}

function MicrosoftMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <rect x="0" y="0" width="7.5" height="7.5" fill="#F25022" />
      <rect x="8.5" y="0" width="7.5" height="7.5" fill="#7FBA00" />
      <rect x="0" y="8.5" width="7.5" height="7.5" fill="#00A4EF" />
      <rect x="8.5" y="8.5" width="7.5" height="7.5" fill="#FFB900" />
    </svg>
  );
}

export function LoginModal({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const status = useAuthStore((s) => s.authBootstrapStatus);
  const [view, setView] = useState<'form' | 'magic_link_sent'>('form');
  const [email, setEmail] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [opening, setOpening] = useState<Provider | null>(null);
  const emailRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (isOpen) return;
    setView('form');
    setEmail('');
    setError(null);
    setSending(false);
    setOpening(null);
  }, [isOpen]);

  useModalDismiss(isOpen, onClose);
  const configured = isOpen && getBackendClient() !== null;

  useEffect(() => {
    if (!isOpen || view !== 'form' || status === 'pending' || !configured) return;
    const frame = requestAnimationFrame(() => emailRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [isOpen, view, status, configured]);

  if (!isOpen) return null;

  const send = async (stayInSentView: boolean) => {
    const address = email.trim();
    if (!address) {
      if (!stayInSentView) setError('Enter your email address.');
      return;
    }
    setError(null);
    setSending(true);
    const answer = await signInWithEmailLink(address);
    setSending(false);
    if (answer.ok) {
      setView('magic_link_sent');
      setError(null);
    } else setError(answer.errorMessage);
  };
  const provider = async (which: Provider) => {
    setError(null);
    setOpening(which);
    const answer = await signInWithProvider(which);
    setOpening(null);
    if (!answer.ok) setError(answer.errorMessage);
  };

  const close = (
    <Button variant="ghost" onClick={onClose}>
      Close
    </Button>
  );
  return (
    <ModalShell onBackdropClick={onClose} panelProps={{ 'aria-labelledby': 'vl-login-title' }}>
      <h2 id="vl-login-title" className="vl-modal-title">
        Continue to Varnelith
      </h2>
      {status === 'pending' ? (
        <>
          <p className="vl-modal-text">Loading account…</p>
          <div className="vl-modal-actions">{close}</div>
        </>
      ) : !configured ? (
        // Nothing is asked for when signing in cannot work in this build.
        <>
          <p className="vl-modal-text" role="status">
            {NOT_CONFIGURED_MESSAGE}
          </p>
          <div className="vl-modal-actions">{close}</div>
        </>
      ) : (
        <>
          <p className="vl-modal-text vl-login-intro">Sign in to keep your account and connections across devices.</p>
          {view === 'form' ? (
            <div className="vl-login-stack">
              <TextInput
                label="Email"
                type="email"
                autoComplete="email"
                inputRef={emailRef}
                value={email}
                disabled={sending}
                onChange={(e) => setEmail(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void send(false);
                }}
              />
              {error && (
                <p className="vl-login-error" role="alert">
                  {error}
                </p>
              )}
              <Button className="vl-full" disabled={sending || opening !== null} onClick={() => void send(false)}>
                {sending ? 'Sending…' : 'Continue with email'}
              </Button>
              <div className="vl-login-divider">or</div>
              <Button
                variant="secondary"
                className="vl-full"
                icon={<GoogleMark />}
                disabled={opening !== null || sending}
                onClick={() => void provider('google')}
              >
                {opening === 'google' ? 'Opening…' : 'Continue with Google'}
              </Button>
              <Button
                variant="secondary"
                className="vl-full"
                icon={<MicrosoftMark />}
                disabled={opening !== null || sending}
                onClick={() => void provider('azure')}
              >
                {opening === 'azure' ? 'Opening…' : 'Continue with Microsoft'}
              </Button>
            </div>
          ) : (
            <div className="vl-login-stack">
              <p className="vl-modal-text">Check your email — we sent a sign-in link to {email.trim()}.</p>
              {error && (
                <p className="vl-login-error" role="alert">
                  {error}
                </p>
              )}
              <Button disabled={sending} onClick={() => void send(true)}>
                {sending ? 'Sending…' : 'Resend email'}
              </Button>
              <Button
                variant="secondary"
                disabled={sending}
                onClick={() => {
                  setView('form');
                  setError(null);
                }}
              >
                Change email
              </Button>
            </div>
          )}
          <div className="vl-modal-actions">{close}</div>
        </>
      )}
    </ModalShell>
  );
}

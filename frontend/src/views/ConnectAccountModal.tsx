// The Connect account dialog and its list of services.
import { useId, type ReactNode } from 'react';
import { Button } from '../components/controls';
import { ModalShell } from '../components/surfaces';
import './settings.css';

const square = (size: number, body: ReactNode) => (
  <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
    {body}
  </svg>
);

export const ProviderLogo = {
  google: (size = 20) =>
    square(
      size,
      <>
        <path d="M21.6 12.2c0-.7-.1-1.4-.2-2H12v3.8h5.4a4.6 4.6 0 0 1-2 3v2.5h3.2c1.9-1.7 3-4.3 3-7.3z" fill="#4285F4" />
        <path d="M12 22c2.7 0 5-.9 6.6-2.4l-3.2-2.5c-.9.6-2 1-3.4 1-2.6 0-4.8-1.8-5.6-4.1H3.1v2.6A10 10 0 0 0 12 22z" fill="#34A853" />
        <path d="M6.4 14a6 6 0 0 1 0-3.9V7.5H3.1a10 10 0 0 0 0 9z" fill="#FBBC05" />
        <path d="M12 5.9c1.5 0 2.8.5 3.8 1.5l2.9-2.9A10 10 0 0 0 3.1 7.5l3.3 2.6C7.2 7.7 9.4 5.9 12 5.9z" fill="#EA4335" />
      </>,
    ),
  microsoft: (size = 20) =>
    square(
      size,
      <>
        <rect x="2" y="2" width="9.5" height="9.5" fill="#F25022" />
        <rect x="12.5" y="2" width="9.5" height="9.5" fill="#7FBA00" />
        <rect x="2" y="12.5" width="9.5" height="9.5" fill="#00A4EF" />
        <rect x="12.5" y="12.5" width="9.5" height="9.5" fill="#FFB900" />
      </>,
    ),
  dropbox: (size = 20) =>
    square(size, <path d="M7 3l5 3.2-5 3.2L2 6.2zM17 3l5 3.2-5 3.2-5-3.2zM2 12.6l5-3.2 5 3.2-5 3.2zM17 9.4l5 3.2-5 3.2-5-3.2zM7 17l5-3.2 5 3.2-5 3.2z" fill="#0061FF" />),
  box: (size = 20) =>
    square(
      size,
      <text x="12" y="16" textAnchor="middle" fontSize="11" fontWeight="700" fontFamily="sans-serif" fill="#0061D5">
        box
      </text>,
    ),
};

export function ServiceRow({
  logo,
  title,
  description,
  comingSoon = false,
  disabled = false,
  onClick,
  isLast = false,
}: {
  logo: ReactNode;
  title: string;
  description: string;
  comingSoon?: boolean;
  disabled?: boolean;
  onClick?: () => void;
  isLast?: boolean;
}) {
  const inert = comingSoon || disabled;
  return (
    <button
      type="button"
      className={'vl-service-row' + (inert ? ' vl-service-row-inert' : '') + (isLast ? '' : ' vl-service-row-ruled')}
      aria-disabled={inert || undefined}
      aria-label={comingSoon ? `${title} (coming soon)` : title}
      onClick={() => {
        if (!inert) onClick?.();
      }}
    >
      <span className="vl-service-logo">{logo}</span>
      <span className="vl-service-text">
        <span className="vl-service-title">
          {title}
          {comingSoon && <span className="vl-service-soon">Coming soon</span>}
        </span>
        <span className="vl-muted vl-small">{description}</span>
      </span>
    </button>
  );
}

export function ConnectOptions({
  onConnectGoogle,
  onConnectMicrosoft,
  isConnecting = false,
  sectionHeading = 'Cloud storage',
  presentation = 'modalRows',
  oauthBusyProvider = null,
  showCloudStorageComingSoon = true,
}: {
  onConnectGoogle: () => void;
  onConnectMicrosoft: () => void;
  isConnecting?: boolean;
  sectionHeading?: string;
  presentation?: 'modalRows' | 'workspaceLogin';
  oauthBusyProvider?: 'google' | 'microsoft' | null;
  showCloudStorageComingSoon?: boolean;
}) {
  const soon = (
    <>
      <ServiceRow logo={ProviderLogo.dropbox()} title="Dropbox" description="Cloud files and shared folders" comingSoon />
      <ServiceRow logo={ProviderLogo.box()} title="Box" description="Enterprise content cloud" comingSoon isLast />
    </>
  );
  if (presentation === 'workspaceLogin') {
    return (
      <div className="vl-connect-options">
        <Button variant="secondary" className="vl-connect-wide" disabled={isConnecting} icon={ProviderLogo.google(22)} onClick={onConnectGoogle}>
          {isConnecting && oauthBusyProvider === 'google' ? 'Opening…' : 'Continue with Google'}
        </Button>
        <Button
          variant="secondary"
          className="vl-connect-wide"
          disabled={isConnecting}
          icon={ProviderLogo.microsoft(22)}
          onClick={onConnectMicrosoft}
        >
          {isConnecting && oauthBusyProvider === 'microsoft' ? 'Opening…' : 'Continue with Microsoft'}
        </Button>
        {showCloudStorageComingSoon && (
          <>
            <div className="vl-section-label">{sectionHeading}</div>
            <div className="vl-service-list">{soon}</div>
          </>
        )}
      </div>
    );
  }
  return (
    <div className="vl-connect-options">
      <div className="vl-section-label">{sectionHeading}</div>
      <div className="vl-service-list">
        <ServiceRow
          logo={ProviderLogo.google()}
          title="Google"
          description="Drive, Gmail, and related services"
          disabled={isConnecting}
          onClick={onConnectGoogle}
        />
        <ServiceRow
          logo={ProviderLogo.microsoft()}
          title="Microsoft"
          description="OneDrive, Outlook, and related services"
          disabled={isConnecting}
          onClick={onConnectMicrosoft}
        />
        {soon}
      </div>
    </div>
  );
}

export function ConnectAccountModal({
  isOpen,
  onClose,
  onConnectGoogle,
  onConnectMicrosoft,
  isConnecting = false,
}: {
  isOpen: boolean;
  onClose: () => void;
  onConnectGoogle: () => void;
  onConnectMicrosoft: () => void;
  isConnecting?: boolean;
}) {
  const headingId = useId();
  if (!isOpen) return null;
  return (
    <ModalShell onBackdropClick={onClose} panelProps={{ 'aria-labelledby': headingId }}>
      <h2 id={headingId} className="vl-modal-title">
        Connect account
      </h2>
      <p className="vl-modal-text">Connect services to bring files, emails, and knowledge into your workspace.</p>
      <ConnectOptions onConnectGoogle={onConnectGoogle} onConnectMicrosoft={onConnectMicrosoft} isConnecting={isConnecting} />
      <div className="vl-modal-actions">
        <Button variant="secondary" onClick={onClose}>
          Cancel
        </Button>
      </div>
    </ModalShell>
  );
}

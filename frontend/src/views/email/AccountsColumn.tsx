// The accounts column: one button per connected account, folding to icons.
import { Icon } from '../../components/Icon';
import type { ConnectedAccount } from '../../lib/types';
import { openConnectAccountDialog } from '../../stores/mailAccounts';
import { SectionLabel } from './parts';

interface AccountsColumnProps {
  accounts: ConnectedAccount[];
  activeId: string | null;
  open: boolean;
  onToggle(): void;
  onChoose(account: ConnectedAccount): void;
}

export function AccountsColumn({ accounts, activeId, open, onToggle, onChoose }: AccountsColumnProps) {
  return (
    <aside className={'vl-mail-side' + (open ? '' : ' vl-mail-side-collapsed')} aria-label="Accounts">
      <div className="vl-mail-side-head">
        {open && <SectionLabel>Accounts</SectionLabel>}
        <button
          type="button"
          className="vl-icon-button vl-mail-toggle"
          aria-label={open ? 'Collapse accounts panel' : 'Expand accounts panel'}
          onClick={onToggle}
        >
          <Icon name="sidePanelOpen" size={14} className={open ? 'vl-turned' : undefined} />
        </button>
      </div>
      {accounts.map((a) => {
        const current = a.account_id === activeId;
        return (
          <button
            key={a.account_id}
            type="button"
            className={'vl-mail-account' + (current ? ' vl-mail-current' : '')}
            aria-pressed={current}
            title={open ? undefined : a.email}
            onClick={() => onChoose(a)}
          >
            {open ? (
              <>
                <span className="vl-mail-account-provider">{a.provider === 'microsoft' ? 'Microsoft' : 'Google'}</span>
                <span className="vl-mail-account-email">{a.email}</span>
              </>
            ) : (
              <Icon name="account" size={16} variant={current ? 'purple' : 'gray'} ariaLabel={a.email} />
            )}
          </button>
        );
      })}
      {open && (
        <button type="button" className="vl-mail-add-link" onClick={openConnectAccountDialog}>
          <Icon name="add" size={12} /> account
        </button>
      )}
    </aside>
  );
}

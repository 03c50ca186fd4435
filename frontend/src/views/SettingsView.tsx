// The Settings screen: the account and connected accounts, the theme, the local AI choices and
// the About card. The theme and the summaries switch are read from and written to the settings
// file, which the build and the theme follow.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { TabNavigation, TabNavigationItem, useOutsidePress } from '../components/surfaces';
import { buildSettings } from '../config';
import { getBackendSession } from '../lib/hostedBackend';
import { failureText } from '../lib/invoke';
import { recoverAuthSession, signOutToAnonymous } from '../lib/hostedSession';
import { useAuthStore } from '../stores/authStore';
import { useCloudStore } from '../stores/cloudStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useUiStore } from '../stores/uiStore';
import { AboutCard, askAppVersion } from './AboutCard';
import './settings.css';

const ENGINES = ['ollama'] as const;
const ENGINE_NAMES: Record<string, string> = { ollama: 'Ollama' };

export function Switch({
  checked,
  onChange,
  disabled = false,
  label,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={'vl-switch' + (checked ? ' vl-switch-on' : '')}
      onClick={() => onChange(!checked)}
    >
      <span className="vl-switch-knob" />
    </button>
  );
}

function SectionCard({ title, children, footer }: { title: string; children?: ReactNode; footer?: ReactNode }) {
  return (
    <section className="vl-section-card" aria-label={title}>
      <h2 className="vl-section-title">{title}</h2>
      <div className="vl-section-content">{children}</div>
      {footer && <div className="vl-section-footer">{footer}</div>}
    </section>
  );
}

const RowCard = ({ children }: { children?: ReactNode }) => <div className="vl-row-card">{children}</div>;

function ActionButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button type="button" className="vl-action-button" onClick={onClick}>
      {children}
    </button>
  );
}

function DangerButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button type="button" className="vl-danger-button" onClick={onClick}>
      {children}
    </button>
  );
}

interface ToggleOption {
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (next: boolean) => void;
}

function ToggleGroup({ category, description, options }: { category: string; description: string; options: ToggleOption[] }) {
  return (
    <section className="vl-section-card" aria-label={category}>
      <h2 className="vl-section-title">{category}</h2>
      <p className="vl-muted vl-section-description">{description}</p>
      <ul className="vl-toggle-list">
        {options.map((o) => (
          <li key={o.label} className="vl-toggle-row">
            <span className={o.disabled ? 'vl-muted' : undefined}>
              {o.label}
              {o.hint && <span className="vl-toggle-hint">{o.hint}</span>}
            </span>
            <Switch checked={o.checked} disabled={o.disabled} label={o.label} onChange={(v) => !o.disabled && o.onChange(v)} />
          </li>
        ))}
      </ul>
    </section>
  );
}

function DropdownCard({
  title,
  rowLabel,
  value,
  options,
  display,
  hint,
  onChoose,
}: {
  title: string;
  rowLabel: string;
  value: string;
  options: readonly string[];
  display: (v: string) => string;
  hint?: string;
  onChoose: (v: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsidePress(box, open, () => setOpen(false));
  return (
    <section className="vl-section-card" aria-label={title}>
      <h2 className="vl-section-title">{title}</h2>
      <div className="vl-dropdown-row" ref={box}>
        <span>{rowLabel}</span>
        <button
          type="button"
          className="vl-dropdown-button"
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-label={`${rowLabel}: ${display(value)}`}
          onClick={() => setOpen((o) => !o)}
        >
          {display(value)}
        </button>
        {open && (
          <ul role="listbox" className="vl-dropdown-list" aria-label={rowLabel}>
            {options.map((o) => (
              <li
                key={o}
                role="option"
                aria-selected={o === value}
                tabIndex={0}
                onClick={() => {
                  onChoose(o);
                  setOpen(false);
                }}
              >
                {display(o)}
              </li>
            ))}
          </ul>
        )}
      </div>
      {hint && <p className="vl-muted vl-small">{hint}</p>}
    </section>
  );
}

function ToggleCard({
  title,
  description,
  rowLabel,
  checked,
  onChange,
  note,
}: {
  title: string;
  description: string;
  rowLabel?: string;
  checked: boolean;
  onChange: (v: boolean) => void;
  note?: string;
}) {
  return (
    <section className="vl-section-card" aria-label={title}>
      <h2 className="vl-section-title">{title}</h2>
      {rowLabel ? (
        <>
          <p className="vl-muted vl-section-description">{description}</p>
          <div className="vl-toggle-row">
            <span>{rowLabel}</span>
            <Switch checked={checked} onChange={onChange} label={rowLabel} />
          </div>
        </>
      ) : (
        <div className="vl-toggle-row">
          <p className="vl-muted vl-section-description">{description}</p>
          <Switch checked={checked} onChange={onChange} label={title} />
        </div>
      )}
      {note && <p className="vl-muted vl-small">{note}</p>}
    </section>
  );
}

export function SettingsView({ onRequestLogin }: { onRequestLogin: () => void }) {
  const [tab, setTab] = useState('account');
  const [version, setVersion] = useState(buildSettings.appVersion);
  const [engine, setEngine] = useState('ollama');
  const stored = useSettingsStore((s) => s.settings);
  const [pending, setPending] = useState<{ theme?: string; summaries?: boolean }>({});
  const authStatus = useAuthStore((s) => s.authBootstrapStatus);
  const identity = useAuthStore((s) => s.identityType);
  const email = useAuthStore((s) => s.userEmail);
  const accounts = useCloudStore((s) => s.connectedAccounts);
  const recovered = useRef(false);

  useEffect(() => {
    let live = true;
    void useCloudStore.getState().loadAccounts().catch(() => undefined);
    void useSettingsStore.getState().loadSettings();
    void askAppVersion().then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (recovered.current || authStatus !== 'ready' || identity !== null) return;
    recovered.current = true;
    void (async () => {
      try {
        await recoverAuthSession();
      } catch {
        // Judged by the state below.
      }
      const after = useAuthStore.getState();
      if (after.authBootstrapStatus === 'ready' && after.identityType === null) onRequestLogin();
    })();
  }, [authStatus, identity, onRequestLogin]);

  const theme = pending.theme ?? stored?.theme ?? 'system';
  const summaries = pending.summaries ?? stored?.process_summary_for_each_document ?? false;

  const save = async (changes: { theme?: string; process_summary_for_each_document?: boolean }, shown: typeof pending) => {
    setPending((p) => ({ ...p, ...shown }));
    try {
      await useSettingsStore.getState().saveSettings(changes);
    } catch (failure) {
      useUiStore.getState().setError({ title: 'Settings could not be saved', message: failureText(failure) });
    } finally {
      setPending((p) => {
        const next = { ...p };
        for (const key of Object.keys(shown) as (keyof typeof pending)[]) delete next[key];
        return next;
      });
    }
  };

  let account: ReactNode;
  if (authStatus === 'error' || (authStatus === 'ready' && identity === 'anonymous')) {
    account = (
      <RowCard>
        <span>Not signed in</span>
        <ActionButton onClick={onRequestLogin}>Continue</ActionButton>
      </RowCard>
    );
  } else if (authStatus === 'pending' || identity === null) {
    account = (
      <RowCard>
        <span className="vl-muted">Loading account…</span>
      </RowCard>
    );
  } else {
    account = (
      <RowCard>
        <span className="vl-row-stack">
          <strong>Account</strong>
          {email && <span className="vl-muted">{email}</span>}
        </span>
        <DangerButton
          onClick={() =>
            void (async () => {
              try {
                await signOutToAnonymous();
              } catch {
                // The session read below tells what is left.
              }
              useAuthStore.getState().applySession(await getBackendSession().catch(() => null));
            })()
          }
        >
          Log out
        </DangerButton>
      </RowCard>
    );
  }

  const panel = (id: string, content: ReactNode) => (
    <div role="tabpanel" id={`panel-${id}`} aria-labelledby={`tab-${id}`} hidden={tab !== id} className="vl-settings-panel">
      {content}
    </div>
  );

  return (
    <section className="vl-settings" aria-label="Settings">
      <div className="vl-settings-column">
        <h1 className="vl-heading">Settings</h1>
        <TabNavigation activeTab={tab} onChange={setTab} variant="secondary">
          <TabNavigationItem id="account" label="Account" />
          <TabNavigationItem id="appearance" label="Appearance" />
          <TabNavigationItem id="advanced" label="Advanced" />
          <TabNavigationItem id="about" label="About" />
        </TabNavigation>
        {panel(
          'account',
          <>
            <SectionCard title="Account">{account}</SectionCard>
            <SectionCard
              title="Online Accounts"
              footer={<ActionButton onClick={() => useCloudStore.getState().openConnectAccountModal()}>Add account</ActionButton>}
            >
              {accounts.length === 0 ? (
                <RowCard>
                  <span>Connect Google or Microsoft to use email and cloud files in Varnelith.</span>
                </RowCard>
              ) : (
                <div className="vl-account-rows">
                  {accounts.map((a) => (
                    <RowCard key={a.account_id}>
                      <span className="vl-row-stack">
                        <strong>{a.provider === 'microsoft' ? 'Microsoft' : 'Google'}</strong>
                        <span className="vl-muted">{a.email || 'Unknown'}</span>
                        {a.needs_reconnect ? (
                          <span className="vl-account-reconnect" role="status">
                            Needs reconnecting{a.reconnect_reason ? `: ${a.reconnect_reason}` : ''}
                          </span>
                        ) : null}
                      </span>
                      {a.needs_reconnect ? (
                        <ActionButton onClick={() => useCloudStore.getState().openConnectAccountModal()}>Reconnect</ActionButton>
                      ) : null}
                      <DangerButton onClick={() => void useCloudStore.getState().disconnectAccount(a.account_id).catch(() => undefined)}>
                        Disconnect
                      </DangerButton>
                    </RowCard>
                  ))}
                </div>
              )}
            </SectionCard>
          </>,
        )}
        {panel(
          'appearance',
          <ToggleGroup
            category="Theme"
            description="Customize UI Theme"
            options={[
              {
                label: 'Light Mode',
                checked: theme === 'light',
                onChange: (on) => {
                  if (on && theme !== 'light') void save({ theme: 'light' }, { theme: 'light' });
                },
              },
              { label: 'Dark Mode', hint: 'Coming soon', checked: false, disabled: true, onChange: () => undefined },
            ]}
          />,
        )}
        {panel(
          'advanced',
          <>
            <DropdownCard
              title="Advanced Settings"
              rowLabel="Default Local AI Engine"
              value={engine}
              options={ENGINES}
              display={(v) => ENGINE_NAMES[v] ?? v}
              hint="More advanced settings coming soon"
              onChoose={setEngine}
            />
            <ToggleCard
              title="Local AI Processing"
              description="Use local AI to generate summaries for each document. This helps larger collections of files become easier to scan and understand when working with AI."
              rowLabel="Generate summaries for documents"
              checked={summaries}
              onChange={(v) => void save({ process_summary_for_each_document: v }, { summaries: v })}
              note="May increase processing time for large projects"
            />
          </>,
        )}
        {panel(
          'about',
          <div className="vl-settings-about">
            <AboutCard version={version} />
          </div>,
        )}
      </div>
    </section>
  );
}

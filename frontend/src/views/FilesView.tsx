// The Files & Folders tab: the destinations (home folder, shortcuts, connected accounts) on the
// left and the column browser, or a Microsoft account's OneNote pages, on the right.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Icon } from '../components/Icon';
import { AddLinkButton, ResizeHandle, SidebarSectionLabel } from '../components/sidebar';
import { Skeleton, useOutsidePress } from '../components/surfaces';
import * as api from '../lib/api';
import { invalidateCloudListingCache } from '../lib/cloudListing';
import { open as openDialog } from '../lib/dialog';
import { buildCloudUri, selectionHasDomain, trimTrailingSlashes } from '../lib/paths';
import type { ConnectedAccount, ProjectShortcut } from '../lib/types';
import { useCloudStore } from '../stores/cloudStore';
import { useProjectStore } from '../stores/projectStore';
import { useShortcutStore } from '../stores/shortcutStore';
import { ColumnBrowser } from './FilesColumnBrowser';
import { OneNotePagesView } from './OneNotePagesView';
import './files.css';

export const SIDEBAR_DEFAULT = 180;
export const SIDEBAR_MIN = 140;
export const SIDEBAR_MAX = 320;
export const clampSidebar = (width: number) => Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, width));

export interface AccountDestination {
  id: string;
  provider: string;
  email: string;
  status: 'connected';
  selectable: boolean;
  disabledReason?: string;
  hasSelection: boolean;
  onenoteReady: boolean;
}

export interface ShortcutDestination {
  id: string;
  path: string;
  label: string;
}

const lastSegment = (path: string) => path.split(/[/\\]/).filter((s) => s !== '').pop();

export function shortcutLabel(s: ProjectShortcut): string {
  return s.label.trim() || lastSegment(s.path) || s.path;
}

export function accountDestinations(accounts: readonly ConnectedAccount[], selected: readonly string[]): AccountDestination[] {
  return accounts.map((a) => {
    const selectable = a.provider === 'google' || a.provider === 'microsoft';
    return {
      id: a.account_id,
      provider: a.provider,
      email: a.email,
      status: 'connected',
      selectable,
      disabledReason: selectable ? undefined : 'File browsing is not available for this cloud provider yet.',
      hasSelection: selectionHasDomain(selected, { domain: 'files_workspace', accountId: a.account_id }),
      onenoteReady: a.microsoft_onenote_ready !== false,
    };
  });
}

export function FilesDestinationsSidebar({
  activeFileSource,
  onChangeSource,
  sidebarWidth,
  onResizeSidebar,
  shortcuts,
  connectedAccounts,
  onAddShortcut,
  onAddAccount,
  onRemoveShortcut,
  isCloudLoading,
}: {
  activeFileSource: string;
  onChangeSource: (id: string) => void;
  sidebarWidth: number;
  onResizeSidebar: (delta: number) => void;
  shortcuts: ShortcutDestination[];
  connectedAccounts: AccountDestination[];
  onAddShortcut: () => void;
  onAddAccount: () => void;
  onRemoveShortcut: (id: string) => void;
  isCloudLoading: boolean;
}) {
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  useOutsidePress(menuRef, !!menuFor, () => setMenuFor(null));

  const row = (id: string, icon: React.ReactNode, label: string, subtitle?: string) => (
    <button
      type="button"
      className={'vl-destination' + (activeFileSource === id ? ' vl-destination-active' : '')}
      aria-current={activeFileSource === id ? 'true' : undefined}
      onClick={() => onChangeSource(id)}
    >
      {icon}
      <span className="vl-destination-text">
        <span className="vl-destination-label">{label}</span>
        {subtitle && <span className="vl-destination-subtitle">{subtitle}</span>}
      </span>
    </button>
  );

  return (
    <aside className="vl-destinations" style={{ width: sidebarWidth }} aria-label="Destinations">
      <SidebarSectionLabel label="Destinations" />
      {row('local', <Icon name="home" variant="gray" size={18} />, 'Local', 'Home folder')}
      {shortcuts.map((s) => (
        <div
          key={s.id}
          className={'vl-destination-wrap' + (activeFileSource === s.id || menuFor === s.id ? ' vl-destination-wrap-open' : '')}
        >
          {row(s.id, <Icon name="folder" variant="gray" size={18} />, s.label)}
          <button
            type="button"
            className="vl-destination-options"
            aria-label="Shortcut options"
            aria-haspopup="menu"
            aria-expanded={menuFor === s.id}
            onClick={() => setMenuFor((m) => (m === s.id ? null : s.id))}
          >
            <Icon name="more" variant="gray" size={16} />
          </button>
          {menuFor === s.id && (
            <div className="vl-destination-menu" role="menu" ref={menuRef}>
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenuFor(null);
                  onRemoveShortcut(s.id);
                }}
              >
                Remove
              </button>
            </div>
          )}
        </div>
      ))}
      <AddLinkButton label="shortcut" onClick={onAddShortcut} />
      <SidebarSectionLabel label="CLOUD" />
      {isCloudLoading
        ? Array.from({ length: 3 }, (_, i) => (
            <div key={i} className="vl-destination" aria-hidden="true">
              <Skeleton className="vl-skeleton-bar" />
            </div>
          ))
        : connectedAccounts.map((a) => (
            <button
              key={a.id}
              type="button"
              className={'vl-destination' + (activeFileSource === a.id ? ' vl-destination-active' : '')}
              aria-current={activeFileSource === a.id ? 'true' : undefined}
              disabled={!a.selectable}
              title={a.selectable ? undefined : (a.disabledReason ?? 'File browsing is not available for this account.')}
              onClick={() => onChangeSource(a.id)}
            >
              <Icon name="account" variant="gray" size={18} />
              <span className="vl-destination-text">
                <span className="vl-destination-label">{a.provider === 'google' ? 'Google' : 'Microsoft'}</span>
                <span className="vl-destination-subtitle">{a.email}</span>
              </span>
              {a.hasSelection && <span className="vl-destination-dot" title="Has selected items" />}
            </button>
          ))}
      <AddLinkButton label="account" onClick={onAddAccount} />
      <ResizeHandle onDrag={onResizeSidebar} />
    </aside>
  );
}

export function FilesView() {
  const [destination, setDestination] = useState('local');
  const [sidebarWidth, setSidebarWidth] = useState(SIDEBAR_DEFAULT);
  const [homeDir, setHomeDir] = useState<string | null>(null);
  const [microsoftSource, setMicrosoftSource] = useState<'onedrive' | 'onenote'>('onedrive');
  const [refreshEpoch, setRefreshEpoch] = useState(0);
  const projectId = useProjectStore((s) => s.currentProject?.project_id ?? null);
  const selectedPaths = useProjectStore((s) => s.selectedPaths);
  const accounts = useCloudStore((s) => s.connectedAccounts);
  const accountsResolved = useCloudStore((s) => s.accountsResolved);
  const shortcutList = useShortcutStore((s) => s.shortcuts);

  useEffect(() => {
    api.getHomeDirectory().then(
      (home) => setHomeDir(home),
      () => undefined,
    );
    void useCloudStore.getState().loadAccounts().catch(() => undefined);
  }, []);

  const destinations = useMemo(() => accountDestinations(accounts, selectedPaths), [accounts, selectedPaths]);
  const shortcuts = useMemo(
    () => shortcutList.map((s) => ({ id: s.id, path: s.path, label: shortcutLabel(s) })),
    [shortcutList],
  );

  useEffect(() => setDestination('local'), [projectId]);
  const valid =
    destination === 'local' || shortcuts.some((s) => s.id === destination) || destinations.some((a) => a.id === destination && a.selectable);
  useEffect(() => {
    if (!valid) setDestination('local');
  }, [valid]);
  useEffect(() => setMicrosoftSource('onedrive'), [destination]);

  const addShortcut = async () => {
    try {
      const picked = await openDialog({ directory: true, multiple: false, title: 'Select folder to add as shortcut' });
      const chosen = Array.isArray(picked) ? picked[0] : picked;
      if (!chosen) return;
      const path = trimTrailingSlashes(chosen);
      const same = (p: string) => trimTrailingSlashes(p).replace(/\\/g, '/') === path.replace(/\\/g, '/');
      const list = useShortcutStore.getState().shortcuts;
      if (list.some((s) => same(s.path))) return;
      const id = crypto.randomUUID();
      await useShortcutStore.getState().persistShortcuts([...list, { id, path, type: 'local', label: lastSegment(path) ?? path }]);
      setDestination(id);
    } catch {
      // The sidebar keeps its shortcuts.
    }
  };

  const removeShortcut = async (id: string) => {
    try {
      const list = useShortcutStore.getState().shortcuts;
      await useShortcutStore.getState().persistShortcuts(list.filter((s) => s.id !== id));
      if (destination === id) setDestination('local');
    } catch {
      // As above.
    }
  };

  const account = destinations.find((a) => a.id === destination);
  const shortcut = shortcuts.find((s) => s.id === destination);
  const localRoot = destination === 'local' ? homeDir : shortcut?.path;

  let content: React.ReactNode;
  if (localRoot) {
    content = <ColumnBrowser key={`local:${destination}:${localRoot}`} rootPath={localRoot} homeDir={homeDir} source="local" />;
  } else if (account && account.provider === 'microsoft' && microsoftSource === 'onenote') {
    content = (
      <OneNotePagesView
        accountId={account.id}
        onenoteReady={account.onenoteReady}
        onEnableOnenote={() => void useCloudStore.getState().connectMicrosoft(true).catch(() => undefined)}
      />
    );
  } else if (account) {
    content = (
      <ColumnBrowser
        key={`cloud:${account.id}`}
        rootPath={buildCloudUri(account.provider, account.id, 'root')}
        homeDir={homeDir}
        source="drive"
        cloudRefreshEpoch={refreshEpoch}
      />
    );
  } else {
    content = <p className="vl-muted vl-files-empty">Select a local folder or shortcut to browse files.</p>;
  }

  return (
    <div className="vl-files">
      <FilesDestinationsSidebar
        activeFileSource={destination}
        onChangeSource={setDestination}
        sidebarWidth={sidebarWidth}
        onResizeSidebar={(delta) => setSidebarWidth((w) => clampSidebar(w + delta))}
        shortcuts={shortcuts}
        connectedAccounts={destinations}
        onAddShortcut={() => void addShortcut()}
        onAddAccount={() => useCloudStore.getState().openConnectAccountModal()}
        onRemoveShortcut={(id) => void removeShortcut(id)}
        isCloudLoading={!accountsResolved && accounts.length === 0}
      />
      <div className="vl-files-main">
        {account?.provider === 'microsoft' && (
          <div className="vl-files-bar">
            <div role="tablist" aria-label="Microsoft sources" className="vl-switch-tabs">
              {(['onedrive', 'onenote'] as const).map((id) => (
                <button
                  key={id}
                  type="button"
                  role="tab"
                  aria-selected={microsoftSource === id}
                  className={'vl-switch-tab' + (microsoftSource === id ? ' vl-switch-tab-active' : '')}
                  onClick={() => setMicrosoftSource(id)}
                >
                  {id === 'onedrive' ? 'OneDrive' : 'OneNote'}
                </button>
              ))}
            </div>
            {microsoftSource === 'onedrive' && (
              <button
                type="button"
                className="vl-button vl-button-ghost vl-button-sm"
                onClick={() => {
                  invalidateCloudListingCache(`${account.provider}:${account.id}:`);
                  setRefreshEpoch((n) => n + 1);
                }}
              >
                Refresh listing
              </button>
            )}
          </div>
        )}
        {content}
      </div>
    </div>
  );
}

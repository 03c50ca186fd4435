// The Settings screen: the account and connected accounts, the theme, the local AI choices and
// the About card. The theme and the summaries switch are read from and written to the settings
// file, which the build and the theme follow.
import { useEffect, useState, type ReactNode } from 'react';
import { TabNavigation, TabNavigationItem } from '../components/surfaces';
import { buildSettings } from '../config';
import { useCloudStore } from '../stores/cloudStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useUiStore } from '../stores/uiStore';
import { AboutCard, askAppVersion } from './AboutCard';
import { AccountPanel } from './settings/AccountPanel';
import { DropdownCard, ToggleCard, ToggleGroup } from './settings/cards';
import { useSettingsDraft } from './settings/useSettingsDraft';
import './settings.css';

export { Switch } from './settings/cards';

const ENGINES = ['ollama'] as const;
const ENGINE_NAMES: Record<string, string> = { ollama: 'Ollama' };

export function SettingsView({ onRequestLogin }: { onRequestLogin: () => void }) {
  const [tab, setTab] = useState('account');
  const [version, setVersion] = useState(buildSettings.appVersion);
  const [engine, setEngine] = useState('ollama');
  const { theme, summaries, save } = useSettingsDraft();

  useEffect(() => {
    let live = true;
    void useCloudStore.getState().loadAccounts().catch(() => undefined);
    void useSettingsStore.getState().loadSettings();
    void askAppVersion().then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, []);

  // Escape leaves Settings for the workspace, unless a list, menu or dialog took it first.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      useUiStore.getState().navigateToScreen('workspace');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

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
        {panel('account', <AccountPanel onRequestLogin={onRequestLogin} />)}
        {panel(
          'appearance',
          <ToggleGroup
            category="Theme"
            description="Customize UI Theme"
            options={[
              {
                label: 'Light Mode',
                hint: 'When off, Varnelith follows your system theme',
                checked: theme === 'light',
                // Off goes back to the system theme, so the choice can always be undone.
                onChange: (on) => {
                  const next = on ? 'light' : 'system';
                  if (next !== (theme === 'light' ? 'light' : 'system')) void save({ theme: next }, { theme: next });
                },
              },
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
              onChange={(v) => void save({ process_summary_for_each_document: v, use_local_ai_automatically: v }, { summaries: v })}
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

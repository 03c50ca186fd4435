import { useState } from 'react';
import { Icon } from '../components/Icon';
import { iconSizes } from '../components/icons';
import { useUiStore } from '../stores/uiStore';
import { createAndOpenProject } from './createAndOpenProject';

export function NavRail() {
  const screen = useUiStore((s) => s.currentScreen);
  const navigate = useUiStore((s) => s.navigateToScreen);
  const collapsed = useUiStore((s) => s.isProjectsPanelCollapsed);
  const collapsing = useUiStore((s) => s.isProjectsPanelCollapsing);
  const setCollapsed = useUiStore((s) => s.setProjectsPanelCollapsed);
  const [logoHover, setLogoHover] = useState(false);
  const onWorkspace = screen === 'workspace';
  const onSettings = screen === 'settings';
  return (
    <nav className="vl-rail" aria-label="Main navigation">
      <button
        type="button"
        className={'vl-rail-button vl-rail-logo' + (onWorkspace ? ' vl-rail-current' : '')}
        aria-label={onWorkspace ? 'Varnelith (current)' : 'Varnelith'}
        aria-current={onWorkspace ? 'page' : undefined}
        onMouseEnter={() => setLogoHover(true)}
        onMouseLeave={() => setLogoHover(false)}
        onClick={() => navigate('workspace')}
      >
        <Icon name={onWorkspace || logoHover ? 'varnelithMarkWhite' : 'varnelithMark'} size={iconSizes.iconMd} />
      </button>
      {onWorkspace && collapsed && !collapsing && (
        <div className="vl-rail-collapsed">
          <button type="button" className="vl-rail-small" aria-label="Expand projects panel" onClick={() => setCollapsed(false)}>
            <Icon name="sidePanelOpen" size={14} className="vl-turned" />
          </button>
          <button
            type="button"
            className="vl-rail-small"
            aria-label="New project"
            onClick={() => {
              setCollapsed(false);
              void createAndOpenProject();
            }}
          >
            <Icon name="add" variant="gray" size={14} />
          </button>
        </div>
      )}
      <div className="vl-rail-gap" />
      <button
        type="button"
        className={'vl-rail-button vl-rail-settings' + (onSettings ? ' vl-rail-current' : '')}
        aria-label={onSettings ? 'Settings (current)' : 'Settings'}
        aria-current={onSettings ? 'page' : undefined}
        onClick={() => navigate('settings')}
      >
        <Icon name="settings" variant={onSettings ? 'white' : undefined} size={iconSizes.iconMd} />
      </button>
    </nav>
  );
}

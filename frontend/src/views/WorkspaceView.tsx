import { useState } from 'react';
import { Panel, TabNavigation, TabNavigationItem } from '../components/surfaces';
import { useProjectStore } from '../stores/projectStore';
import { useUiStore } from '../stores/uiStore';
import { ProjectsPanel } from './ProjectsPanel';

function ContextWorkspace() {
  const [tab, setTab] = useState('files');
  const project = useProjectStore((s) => s.currentProject);
  const selected = useProjectStore((s) => s.selectedPaths);
  return (
    <section className="vl-context" aria-label="Context workspace">
      <Panel title="Context" bodyClassName="vl-panel-body-flush">
        <TabNavigation activeTab={tab} onChange={setTab} variant="primary">
          <TabNavigationItem id="files" label="Files & Folders" />
          <TabNavigationItem id="email" label="Email" />
          <TabNavigationItem id="knowledge" label="Knowledge" />
        </TabNavigation>
        <div role="tabpanel" id={`panel-${tab}`} aria-labelledby={`tab-${tab}`} className="vl-tab-panel">
          {project ? (
            <p className="vl-muted">
              {project.project_name}: {selected.length} selected
            </p>
          ) : (
            <p className="vl-muted">No project open.</p>
          )}
        </div>
      </Panel>
    </section>
  );
}

function OutputPanel() {
  const progress = useUiStore((s) => s.varnelithProgress);
  return (
    <section className="vl-output" aria-label="Output">
      <Panel title="Output">
        <div className="vl-progress" role="status" data-stage={progress?.stage ?? ''}>
          <div className="vl-progress-track">
            <div className="vl-progress-fill" style={{ width: `${progress?.percent ?? 0}%` }} />
          </div>
          <p>{progress?.stageMessage ?? ''}</p>
        </div>
      </Panel>
    </section>
  );
}

export function WorkspaceView(_props: { onRequestLogin?: () => void }) {
  const collapsed = useUiStore((s) => s.isProjectsPanelCollapsed);
  const collapsing = useUiStore((s) => s.isProjectsPanelCollapsing);
  const hidden = collapsed || collapsing;
  return (
    <div
      className="vl-workspace"
      style={{ gridTemplateColumns: collapsed ? '0px 1fr 320px' : '260px 1fr 320px' }}
      onTransitionEnd={(e) => {
        if (e.target === e.currentTarget) useUiStore.getState().setProjectsPanelCollapsing(false);
      }}
    >
      <div
        className={'vl-workspace-projects' + (hidden ? ' vl-hidden-column' : '') + (collapsing ? ' vl-collapsing' : '')}
        aria-hidden={hidden || undefined}
        {...(hidden ? { inert: true } : {})}
      >
        <ProjectsPanel
          onCollapseRequest={() => {
            useUiStore.getState().setProjectsPanelCollapsing(true);
            useUiStore.getState().setProjectsPanelCollapsed(true);
          }}
        />
      </div>
      <ContextWorkspace />
      <OutputPanel />
    </div>
  );
}

// The workspace screen: projects, the tabbed context area and the output panel in one grid.
import { SelectionAllowed } from '../components/sidebar';
import { Panel, TabNavigation, TabNavigationItem } from '../components/surfaces';
import { useWorkspaceSummaryScan, WorkspaceSummaryScanProvider } from '../flows/summaryScan';
import { emailBadgeCount, filesBadgeCount, knowledgeBadgeCount } from '../lib/paths';
import { useProjectStore } from '../stores/projectStore';
import { useUiStore } from '../stores/uiStore';
import { EmailView } from './EmailView';
import { FilesView } from './FilesView';
import { KnowledgeView } from './KnowledgeView';
import { OutputPanel } from './OutputPanel';
import { ProjectsPanel } from './ProjectsPanel';

export const PANEL_PROJECTS = '260px';
export const PANEL_RIGHT = '320px';
export const NO_PROJECT_HINT = 'Create or open a project to select items for context.';

export function ContextWorkspace() {
  const tab = useUiStore((s) => s.workspaceTab);
  const setTab = useUiStore((s) => s.setWorkspaceTab);
  const project = useProjectStore((s) => s.currentProject);
  const { summaryScan, summaryLoading } = useWorkspaceSummaryScan();
  const hasProject = !!project;
  return (
    <section className="vl-context" aria-label="Context workspace">
      <Panel title="Context" bodyClassName="vl-panel-body-flush">
        <TabNavigation activeTab={tab} onChange={setTab} variant="primary">
          <TabNavigationItem id="files" label="Files & Folders" count={filesBadgeCount(summaryScan, summaryLoading, hasProject)} />
          <TabNavigationItem id="email" label="Email" count={emailBadgeCount(summaryScan, summaryLoading, hasProject)} />
          <TabNavigationItem
            id="knowledge"
            label="Knowledge"
            count={knowledgeBadgeCount(summaryScan, summaryLoading, hasProject)}
          />
        </TabNavigation>
        {!hasProject && (
          <p className="vl-no-project-hint" role="note">
            {NO_PROJECT_HINT}
          </p>
        )}
        <div
          role="tabpanel"
          id={`panel-${tab}`}
          aria-labelledby={`tab-${tab}`}
          className="vl-tab-panel vl-tab-panel-full"
        >
          <SelectionAllowed.Provider value={{ allowed: hasProject, hint: NO_PROJECT_HINT }}>
            {tab === 'email' ? <EmailView /> : tab === 'knowledge' ? <KnowledgeView /> : <FilesView />}
          </SelectionAllowed.Provider>
        </div>
      </Panel>
    </section>
  );
}

export function WorkspaceView({ onRequestLogin: _onRequestLogin }: { onRequestLogin?: () => void }) {
  const collapsed = useUiStore((s) => s.isProjectsPanelCollapsed);
  const collapsing = useUiStore((s) => s.isProjectsPanelCollapsing);
  const hidden = collapsed || collapsing;
  return (
    <div
      className="vl-workspace"
      data-testid="workspace-grid"
      style={{ gridTemplateColumns: `${collapsed ? '0px' : PANEL_PROJECTS} 1fr ${PANEL_RIGHT}` }}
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
      <WorkspaceSummaryScanProvider>
        <ContextWorkspace />
        <OutputPanel />
      </WorkspaceSummaryScanProvider>
    </div>
  );
}

// The projects list: search, create, open, rename, delete and relink, all through the project
// store. Its opening steps pick or create the current project.
import { useEffect, useState } from 'react';
import { Icon } from '../components/Icon';
import { iconSizes } from '../components/icons';
import { PrimaryButton, TextInput } from '../components/controls';
import { Panel, Skeleton, SkeletonCircle } from '../components/surfaces';
import * as api from '../lib/api';
import { open } from '../lib/dialog';
import type { ProjectMetadata } from '../lib/types';
import { useProjectStore } from '../stores/projectStore';
import { useUiStore } from '../stores/uiStore';
import { createAndOpenProject } from './createAndOpenProject';
import { ProjectRow } from './ProjectRow';

export const RELINK_NOT_ACCESSIBLE = 'Selected location is not accessible.';
export const RELINK_FAILED = 'Unable to relink this location right now.';

// The opening steps. "Untitled" is made only after the core listed no project at all: a failed
// listing would otherwise make a new project at every showing of the workspace.
export async function openWorkspaceProjects(): Promise<void> {
  const store = useProjectStore.getState();
  const listed = await store.loadProjects();
  const { projects, currentProject } = useProjectStore.getState();
  if (projects.length === 0 && !currentProject) {
    if (!listed) return;
    const created = await store.createProject('Untitled');
    await api.saveLastProjectId(created.project_id);
  } else if (projects.length > 0 && !currentProject) {
    const last = await api.getLastProjectId();
    const pick = projects.find((p) => p.project_id === last) ?? projects[0];
    await useProjectStore.getState().switchProject(pick.project_id);
    await api.saveLastProjectId(pick.project_id);
  }
}

// What the relink dialog starts from and looks for.
export function relinkTarget(project: Pick<ProjectMetadata, 'project_root_path' | 'project_name'>): {
  lookingFor: string;
  startFolder: string | undefined;
} {
  const location = (project.project_root_path ?? '').replace(/\/+$/, '');
  const segments = location.split(/[\\/]/).filter((s) => s !== '');
  const lookingFor = segments.at(-1) || project.project_name || 'project location';
  let startFolder: string | undefined;
  if (segments.length > 1) startFolder = location.slice(0, Math.max(location.lastIndexOf('/'), location.lastIndexOf('\\')));
  else if (location) startFolder = location;
  return { lookingFor, startFolder };
}

export function ProjectsPanel({ onCollapseRequest }: { onCollapseRequest?: () => void }) {
  const projects = useProjectStore((s) => s.projects);
  const current = useProjectStore((s) => s.currentProject);
  // The project whose build runs, marked in the list so the user can find it from another project.
  const building = useUiStore((s) => (s.varnelithProgress?.isProcessing ? s.varnelithProgress.projectId : null));
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(true);
  const [rowErrors, setRowErrors] = useState<Record<string, string>>({});

  useEffect(() => {
    let mounted = true;
    setLoading(true);
    openWorkspaceProjects()
      .catch(() => undefined)
      .finally(() => {
        if (mounted) setLoading(false);
      });
    return () => {
      mounted = false;
    };
  }, []);

  const setRowError = (id: string, message: string) => setRowErrors((m) => ({ ...m, [id]: message }));
  const needle = search.trim().toLowerCase();
  const shown = needle ? projects.filter((p) => (p.project_name ?? '').toLowerCase().includes(needle)) : projects;

  const select = async (id: string) => {
    try {
      await useProjectStore.getState().switchProject(id);
      await api.saveLastProjectId(id);
    } catch {
      // A project that cannot be opened stays unselected.
    }
  };
  const rename = async (name: string) => {
    try {
      await useProjectStore.getState().updateProject({ project_name: name });
      await useProjectStore.getState().loadProjects();
    } catch {
      // The list keeps the name the core last gave.
    }
  };
  const remove = async (id: string) => {
    try {
      await useProjectStore.getState().deleteProject(id);
      await useProjectStore.getState().loadProjects();
    } catch {
      // The list keeps what the core last gave.
    }
  };
  const relink = async (project: ProjectMetadata) => {
    setRowError(project.project_id, '');
    const { lookingFor, startFolder } = relinkTarget(project);
    const folder = (project.project_root_type ?? 'folder') === 'folder';
    try {
      const picked = await open({
        directory: folder,
        multiple: false,
        title: folder
          ? `Relink project location (looking for: ${lookingFor})`
          : `Relink project file (looking for: ${lookingFor})`,
        ...(startFolder ? { defaultPath: startFolder } : {}),
      });
      const chosen = Array.isArray(picked) ? picked[0] : picked;
      if (typeof chosen !== 'string' || chosen === '') return;
      const [info] = await api.checkPathTypes([chosen]);
      if (!(folder ? info?.is_dir : info?.is_file)) {
        setRowError(project.project_id, RELINK_NOT_ACCESSIBLE);
        return;
      }
      await useProjectStore.getState().relinkProjectRoot(project.project_id, chosen);
      await useProjectStore.getState().loadProjects();
      setRowError(project.project_id, '');
    } catch {
      setRowError(project.project_id, RELINK_FAILED);
    }
  };

  return (
    <aside className="vl-projects" aria-label="Projects">
      <Panel
        title="Projects"
        headerTrailing={
          onCollapseRequest && (
            <button type="button" className="vl-icon-button" aria-label="Collapse projects panel" onClick={onCollapseRequest}>
              <Icon name="sidePanelOpen" size={iconSizes.iconSm} />
            </button>
          )
        }
        footer={
          <PrimaryButton icon="addLarge" className="vl-full" onClick={() => void createAndOpenProject()}>
            New Project
          </PrimaryButton>
        }
      >
        <TextInput
          shape="pill"
          placeholder="Search"
          aria-label="Search projects"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && search !== '') {
              e.preventDefault();
              setSearch('');
            }
          }}
          trailingIcon={<Icon name="search" variant="gray" size={14} />}
        />
        <div className="vl-project-list" role="listbox" aria-label="Project list">
          {loading ? (
            Array.from({ length: 5 }, (_, i) => (
              <div className="vl-project-skeleton" key={i}>
                <Skeleton className="vl-skeleton-bar" />
                <SkeletonCircle />
              </div>
            ))
          ) : shown.length === 0 ? (
            <p className="vl-empty">
              {projects.length === 0 ? 'No projects yet. Create one to get started.' : 'No projects match your search.'}
            </p>
          ) : (
            shown.map((p) => (
              <ProjectRow
                key={p.project_id}
                id={p.project_id}
                name={p.project_name}
                selected={current?.project_id === p.project_id}
                projectStatus={p.project_status ?? 'default'}
                building={building === p.project_id}
                errorMessage={rowErrors[p.project_id] ?? ''}
                onSelect={() => void select(p.project_id)}
                onRename={(name) => void rename(name)}
                onDelete={() => void remove(p.project_id)}
                onRelink={() => void relink(p)}
              />
            ))
          )}
        </div>
      </Panel>
    </aside>
  );
}

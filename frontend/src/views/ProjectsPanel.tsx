import { useEffect, useState } from 'react';
import { Icon } from '../components/Icon';
import { iconSizes } from '../components/icons';
import { PrimaryButton, TextInput } from '../components/controls';
import { Panel, Skeleton, SkeletonCircle } from '../components/surfaces';
import * as api from '../lib/api';
import { useProjectStore } from '../stores/projectStore';
import { createAndOpenProject } from './createAndOpenProject';

export function ProjectsPanel({ onCollapseRequest }: { onCollapseRequest?: () => void }) {
  const projects = useProjectStore((s) => s.projects);
  const current = useProjectStore((s) => s.currentProject);
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let mounted = true;
    (async () => {
      setLoading(true);
      try {
        const store = useProjectStore.getState();
        await store.loadProjects();
        const { projects: list, currentProject } = useProjectStore.getState();
        if (list.length === 0 && !currentProject) {
          const created = await store.createProject('Untitled');
          await api.saveLastProjectId(created.project_id);
        } else if (list.length > 0 && !currentProject) {
          const last = await api.getLastProjectId();
          const pick = list.find((p) => p.project_id === last) ?? list[0];
          await store.switchProject(pick.project_id);
          await api.saveLastProjectId(pick.project_id);
        }
      } catch {
        // The list shows what could be loaded.
      }
      if (mounted) setLoading(false);
    })();
    return () => {
      mounted = false;
    };
  }, []);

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
            shown.map((p) => {
              const selected = current?.project_id === p.project_id;
              return (
                <div
                  key={p.project_id}
                  role="option"
                  tabIndex={0}
                  aria-selected={selected}
                  aria-label={`Project ${p.project_name}`}
                  className={'vl-project-row' + (selected ? ' vl-project-selected' : '')}
                  onClick={() => void select(p.project_id)}
                  onKeyDown={(e) => {
                    if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) void select(p.project_id);
                  }}
                >
                  <span className="vl-truncate">{p.project_name}</span>
                </div>
              );
            })
          )}
        </div>
      </Panel>
    </aside>
  );
}

import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadCore } from '../lib/invoke';
import { useProjectStore } from '../stores/projectStore';
import { fakeCore } from '../testing/fakeCore';
import { openWorkspaceProjects, ProjectsPanel, relinkTarget } from './ProjectsPanel';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

const initial = useProjectStore.getState();
const record = (id: string, name: string, over: Record<string, unknown> = {}) => ({
  project_id: id,
  project_name: name,
  selected_paths: [],
  ...over,
});

beforeAll(async () => {
  await loadCore();
});
beforeEach(() => useProjectStore.setState(initial, true));
afterEach(() => {
  cleanup();
  delete window.__VARNELITH__;
});

describe('opening the projects panel', () => {
  it('creates "Untitled" after an empty listing, and never after a failed one', async () => {
    const core = fakeCore({
      list_projects: () => Promise.reject('database is locked'),
      create_project: () => record('n1', 'Untitled'),
      save_last_project_id: () => null,
    });
    await openWorkspaceProjects();
    expect(core.calls('create_project')).toEqual([]);
    core.answers.list_projects = () => (core.calls('create_project').length ? [record('n1', 'Untitled')] : []);
    await openWorkspaceProjects();
    expect(core.calls('create_project')).toEqual([{ name: 'Untitled' }]);
    expect(core.calls('save_last_project_id')).toEqual([{ projectId: 'n1' }]);
    expect(useProjectStore.getState().currentProject?.project_id).toBe('n1');
  });

  it('a stored last project that no longer exists opens the first of the list', async () => {
    const core = fakeCore({
      list_projects: () => [record('a', 'A'), record('b', 'B')],
      get_last_project_id: () => 'gone',
      load_project_summary: ({ projectId }) => record(projectId as string, 'A'),
      save_last_project_id: () => null,
    });
    await openWorkspaceProjects();
    expect(core.calls('load_project_summary')).toEqual([{ projectId: 'a' }]);
    expect(core.calls('save_last_project_id')).toEqual([{ projectId: 'a' }]);
  });
});

describe('the projects list', () => {
  it('searches by the trimmed, lower-cased text and keeps the order', async () => {
    fakeCore({
      list_projects: () => [record('1', 'xABCy'), record('2', 'Other'), record('3', 'abc two')],
      get_last_project_id: () => '2',
      load_project_summary: () => record('2', 'Other'),
      save_last_project_id: () => null,
    });
    render(<ProjectsPanel />);
    await screen.findByRole('option', { name: 'Project Other' });
    fireEvent.change(screen.getByLabelText('Search projects'), { target: { value: '  abc ' } });
    expect(screen.getAllByRole('option').map((o) => o.getAttribute('aria-label'))).toEqual(['Project xABCy', 'Project abc two']);
    fireEvent.change(screen.getByLabelText('Search projects'), { target: { value: 'zzz' } });
    screen.getByText('No projects match your search.');
  });

  it('a rename to blanks keeps the old name and invokes nothing', async () => {
    const core = fakeCore({
      list_projects: () => [record('1', 'Notes')],
      get_last_project_id: () => '1',
      load_project_summary: () => record('1', 'Notes'),
      save_last_project_id: () => null,
    });
    render(<ProjectsPanel />);
    const row = await screen.findByRole('option', { name: 'Project Notes', selected: true });
    fireEvent.keyDown(row, { key: 'F2' });
    const field = screen.getByRole('textbox', { name: 'Project name' });
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.blur(field);
    expect(core.calls('update_project')).toEqual([]);
    screen.getByText('Notes');
  });

  it('a missing project offers Relink and Delete; a file where a folder is expected is refused in its row', async () => {
    const core = fakeCore({
      list_projects: () => [record('1', 'Gone', { project_status: 'missing', project_root_path: 'C:\\Work\\Old' }), record('2', 'Here')],
      get_last_project_id: () => '2',
      load_project_summary: () => record('2', 'Here'),
      save_last_project_id: () => null,
      'plugin:dialog|open': () => '/picked/file.txt',
      check_path_types: () => [{ path: '/picked/file.txt', is_file: true, is_dir: false }],
    });
    render(<ProjectsPanel />);
    await screen.findByText('Location missing');
    fireEvent.click(screen.getAllByRole('button', { name: 'Project options' })[0]);
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Relink', 'Delete']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Relink' }));
    await screen.findByText('Selected location is not accessible.');
    expect(core.calls('plugin:dialog|open')).toEqual([
      { directory: true, multiple: false, title: 'Relink project location (looking for: Old)', defaultPath: 'C:\\Work' },
    ]);
    await waitFor(() => expect(screen.getAllByRole('status')).toHaveLength(1));
  });

  it.each<[Record<string, unknown>, string, string | undefined]>([
    [{ project_root_path: 'C:\\Work\\Old', project_name: 'P' }, 'Old', 'C:\\Work'],
    [{ project_root_path: '/home/me/docs/', project_name: 'P' }, 'docs', '/home/me'],
    [{ project_root_path: 'Solo', project_name: 'P' }, 'Solo', 'Solo'],
    [{ project_name: 'P' }, 'P', undefined],
    [{ project_name: '' }, 'project location', undefined],
  ])('relinking %j looks for %s from %s', (project, lookingFor, startFolder) => {
    expect(relinkTarget(project as never)).toEqual({ lookingFor, startFolder });
  });
});

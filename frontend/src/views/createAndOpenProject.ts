import * as api from '../lib/api';
import { failureText } from '../lib/invoke';
import { useProjectStore } from '../stores/projectStore';

// A new project, named by the core, made current and remembered as the last one.
export async function createAndOpenProject(): Promise<void> {
  try {
    const store = useProjectStore.getState();
    const project = await store.createProject();
    await store.loadProjects();
    await useProjectStore.getState().switchProject(project.project_id);
    await api.saveLastProjectId(project.project_id);
  } catch (failure) {
    const text = failureText(failure).trim();
    window.alert(text ? `Failed to create project:\n\n${text}` : 'Failed to create project');
  }
}

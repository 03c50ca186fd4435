import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { NO_ENGINE_AFTER, NO_ENGINE_BEFORE, useSummariesWithoutEngine } from '../../flows/summaryEngine';
import { loadCore } from '../../lib/invoke';
import { useProjectStore } from '../../stores/projectStore';
import { useUiStore } from '../../stores/uiStore';
import { fakeCore } from '../../testing/fakeCore';
import { BuildOutcome, missingName } from './BuildOutcome';

const initialUi = useUiStore.getState();
beforeAll(async () => {
  await loadCore();
});
beforeEach(() => {
  useUiStore.setState(initialUi, true);
  useProjectStore.setState({ currentProject: { project_id: 'p1', project_name: 'One', selected_paths: [] } });
});
afterEach(() => {
  cleanup();
  delete window.__VARNELITH__;
});

describe('the outcome of the last build', () => {
  const none = { failed: 0, notRefreshed: 0, problems: [], missingPaths: [] };
  it('says how many items were not converted, lists each with its reason and marks the kept ones', () => {
    useUiStore.getState().setBuildOutcome({
      projectId: 'p1',
      failed: 2,
      notRefreshed: 1,
      problems: [
        { name: 'damaged.pdf', reason: 'Conversion failed: not a PDF', keptEarlier: false },
        { name: 'Tides', reason: 'HTTP 503', keptEarlier: true },
      ],
      missingPaths: ['/home/me/gone'],
    });
    render(<BuildOutcome />);
    const box = screen.getByRole('status', { name: 'Items not converted' });
    expect(box.querySelector('h3')?.textContent).toBe('1 item could not be converted; 1 item not refreshed; 1 selected path not found');
    const rows = [...box.querySelectorAll('li')].map((li) => li.textContent);
    expect(rows).toEqual([
      'damaged.pdfConversion failed: not a PDF',
      'Tides · earlier version keptHTTP 503',
      'me/goneNot found on disk',
    ]);
  });

  it.each<[string, string, string[], string]>([
    ['a selected folder alone, from its parent', '/home/me/corpus/doomed', ['/home/me/corpus/doomed'], 'corpus/doomed'],
    ['from the folder the selection shares', '/home/me/corpus/doomed', ['/home/me/notes', '/home/me/corpus/doomed'], 'corpus/doomed'],
    ['a file ticked in a deleted folder', '/home/me/corpus/doomed/a.txt', ['/home/me/corpus/doomed/a.txt', '/home/me/corpus/keep.txt'], 'doomed/a.txt'],
    ['by its last two names when the selection shares no folder', '/home/me/corpus/doomed', ['/srv/x', '/home/me/corpus/doomed'], 'corpus/doomed'],
  ])('names a missing path relative to its selected folder: %s', (_, path, selected, name) => {
    expect(missingName(path, selected)).toBe(name);
  });

  it.each<[string, object, string | null]>([
    ['a clean build shows nothing', { projectId: 'p1', ...none }, null],
    ['another project’s outcome is not shown', { projectId: 'p2', ...none, failed: 1, problems: [{ name: 'a', reason: 'x', keptEarlier: false }] }, null],
    ['summaries that could not be made are told', { projectId: 'p1', ...none, summariesMissing: true }, NO_ENGINE_AFTER],
  ])('%s', (_, outcome, text) => {
    useUiStore.getState().setBuildOutcome(outcome as never);
    const { container } = render(<BuildOutcome />);
    if (text === null) expect(container.textContent).toBe('');
    else expect(container.textContent).toBe(text);
  });
});

function Before() {
  return <p>{useSummariesWithoutEngine(true) ? NO_ENGINE_BEFORE : 'fine'}</p>;
}

describe('summaries without a local AI engine, before the build', () => {
  it.each<[boolean, boolean, string]>([
    [true, false, NO_ENGINE_BEFORE],
    [true, true, 'fine'],
    [false, false, 'fine'],
  ])('summaries %s and an engine %s: %s', async (on, engine, text) => {
    fakeCore({ get_settings: () => ({ process_summary_for_each_document: on }), detect_ollama: () => engine });
    render(<Before />);
    await act(async () => {
      for (let i = 0; i < 10; i++) await Promise.resolve();
    });
    expect(screen.getByText(text)).toBeTruthy();
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadCore } from '../lib/invoke';
import { useAuthStore } from '../stores/authStore';
import { initialCloudState, useCloudStore } from '../stores/cloudStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useUiStore } from '../stores/uiStore';
import { fakeCore } from '../testing/fakeCore';
import { AboutModal } from './AboutCard';
import { BetaFeedbackView, EMAIL_KEY, NAME_KEY, setFeedbackDeliveryForTests } from './BetaFeedbackView';
import { OneNotePagesView } from './OneNotePagesView';
import { SettingsView } from './SettingsView';
import { UpdateAvailableModal } from './UpdateAvailableModal';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));
const recovery = vi.hoisted(() => ({ run: vi.fn(async () => undefined) }));
vi.mock('../lib/hostedSession', () => ({ recoverAuthSession: recovery.run, signOutToAnonymous: vi.fn(async () => undefined) }));

const initialAuth = useAuthStore.getState();
const initialUi = useUiStore.getState();
const stored = {
  last_project_id: 'p',
  use_local_ai_automatically: false,
  theme: 'system',
  process_summary_for_each_document: false,
  default_local_ai: 'ollama',
  consent: { kept: true },
  google_oauth: { client_id: null, redirect_base: null },
  shortcuts_migrated_from_projects: true,
};

beforeAll(async () => {
  await loadCore();
});
beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState(initialAuth, true);
  useUiStore.setState(initialUi, true);
  useCloudStore.setState({ ...initialCloudState(), accountsResolved: true });
  useSettingsStore.setState({ settings: null });
  recovery.run.mockClear();
});
afterEach(() => {
  cleanup();
  delete window.__VARNELITH__;
  setFeedbackDeliveryForTests();
});

function settingsCore() {
  let file = { ...stored };
  const core = fakeCore({
    get_settings: () => file,
    update_settings: (a) => {
      file = a.newSettings as typeof file;
      return null;
    },
    get_app_version: () => '2.0.0',
    get_connected_accounts: () => [],
  });
  return { core, file: () => file };
}

describe('the Settings screen', () => {
  // The build asks the engine for summaries only when local AI use is allowed as well: the one
  // switch allows it, or summaries on would never make any.
  it('writes the summaries switch into the settings file with local AI allowed, keeping every other key', async () => {
    const { file } = settingsCore();
    render(<SettingsView onRequestLogin={() => undefined} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Advanced' }));
    const toggle = screen.getByRole('switch', { name: 'Generate summaries for documents' });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle);
    await waitFor(() => expect(file().process_summary_for_each_document).toBe(true));
    expect(file()).toEqual({ ...stored, process_summary_for_each_document: true, use_local_ai_automatically: true });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
  });

  it('the local AI engine list closes on Escape and gives the focus back to its button', async () => {
    settingsCore();
    render(<SettingsView onRequestLogin={() => undefined} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Advanced' }));
    const button = screen.getByRole('button', { name: 'Default Local AI Engine: Ollama' });
    fireEvent.click(button);
    const option = screen.getByRole('option', { name: 'Ollama' });
    option.focus();
    fireEvent.keyDown(option, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('Light Mode switches between the light theme and the system theme, both ways', async () => {
    const { core, file } = settingsCore();
    render(<SettingsView onRequestLogin={() => undefined} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Appearance' }));
    const light = screen.getByRole('switch', { name: 'Light Mode' });
    await waitFor(() => expect(core.calls('get_settings').length).toBeGreaterThan(0));
    expect(light.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(light);
    await waitFor(() => expect(file().theme).toBe('light'));
    await waitFor(() => expect(light.getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(light);
    await waitFor(() => expect(file().theme).toBe('system'));
    await waitFor(() => expect(light.getAttribute('aria-checked')).toBe('false'));
    expect(screen.queryByRole('switch', { name: 'Dark Mode' })).toBeNull();
  });

  it('a setting the core cannot write goes back and says so', async () => {
    const { core } = settingsCore();
    core.answers.update_settings = () => Promise.reject('Failed to write settings: read-only file system');
    render(<SettingsView onRequestLogin={() => undefined} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Advanced' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Generate summaries for documents' }));
    await waitFor(() => expect(useUiStore.getState().error?.message).toBe('Failed to write settings: read-only file system'));
    // The switch is drawn again from the stored value once the failed save has ended.
    await waitFor(() =>
      expect(screen.getByRole('switch', { name: 'Generate summaries for documents' }).getAttribute('aria-checked')).toBe('false'),
    );
  });

  it('lists accounts by provider, without an address as Unknown, and shows the core’s version', async () => {
    settingsCore();
    useCloudStore.setState({
      connectedAccounts: [
        { account_id: 'm', email: '', provider: 'microsoft' },
        { account_id: 'x', email: 'x@y.test', provider: 'other' as never },
      ],
    });
    useAuthStore.setState({ authBootstrapStatus: 'error' });
    render(<SettingsView onRequestLogin={() => undefined} />);
    screen.getByText('Not signed in');
    expect(screen.getAllByText(/^(Microsoft|Google|Unknown)$/).map((e) => e.textContent)).toEqual(['Microsoft', 'Unknown', 'Google']);
    fireEvent.click(screen.getByRole('tab', { name: 'About' }));
    await screen.findByText('Version 2.0.0');
  });

  it('an account that needs reconnecting says why and offers the sign-in again', async () => {
    settingsCore();
    const open = vi.fn();
    useCloudStore.setState({
      openConnectAccountModal: open,
      connectedAccounts: [
        { account_id: 'g', email: 'a@b.test', provider: 'google', needs_reconnect: true, reconnect_reason: 'Google refused to renew access: invalid_grant' },
        { account_id: 'm', email: 'c@d.test', provider: 'microsoft', needs_reconnect: false },
      ],
    });
    render(<SettingsView onRequestLogin={() => undefined} />);
    expect(screen.getAllByRole('status').map((e) => e.textContent)).toEqual([
      'Needs reconnecting: Google refused to renew access: invalid_grant',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    expect(open).toHaveBeenCalledTimes(1);
    expect(screen.getAllByRole('button', { name: 'Disconnect' })).toHaveLength(2);
  });

  it('a session that is ready without an identity is recovered once, then the sign-in dialog is asked for', async () => {
    settingsCore();
    useAuthStore.setState({ authBootstrapStatus: 'ready', identityType: null });
    const login = vi.fn();
    const { rerender } = render(<SettingsView onRequestLogin={login} />);
    await waitFor(() => expect(login).toHaveBeenCalledTimes(1));
    rerender(<SettingsView onRequestLogin={login} />);
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(recovery.run).toHaveBeenCalledTimes(1);
    screen.getByText('Loading account…');
  });

  it('the engine list closes on a choice and on a press outside', () => {
    settingsCore();
    render(<SettingsView onRequestLogin={() => undefined} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Advanced' }));
    fireEvent.click(screen.getByRole('button', { name: 'Default Local AI Engine: Ollama' }));
    fireEvent.click(screen.getByRole('option', { name: 'Ollama' }));
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Default Local AI Engine: Ollama' }));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('the About and Update dialogs', () => {
  it('About shows the built-in version until the core answers, and closes on Escape', async () => {
    let answer: (v: string) => void = () => undefined;
    fakeCore({ get_app_version: () => new Promise((r) => (answer = r)) });
    const close = vi.fn();
    render(<AboutModal isOpen onClose={close} />);
    screen.getByRole('dialog', { name: 'About Varnelith' });
    screen.getByText('Version 1.0.3');
    answer('');
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    screen.getByText('Version 1.0.3');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(close).toHaveBeenCalled();
  });

  it('Download Update closes the dialog even when opening the browser fails; no notes, no paragraph', async () => {
    const core = fakeCore({ open_url: () => Promise.reject('xdg-open exited with status 3') });
    const dismiss = vi.fn();
    render(
      <UpdateAvailableModal isOpen onDismiss={dismiss} remoteVersion="1.1.0" currentVersion="1.0.3" releaseNotes="  " downloadUrl="https://dl.test/v" />,
    );
    screen.getByText('Varnelith 1.1.0 is available');
    screen.getByText("You're on version 1.0.3");
    expect(document.querySelector('.vl-update-notes')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    expect(dismiss).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(core.calls('open_url')).toEqual([{ url: 'https://dl.test/v' }]));
  });
});

describe('the Beta feedback screen', () => {
  it('keeps Submit off for a blank description; a report keeps name and e-mail and clears the description', async () => {
    localStorage.setItem(NAME_KEY, 'Ada');
    const reports: unknown[] = [];
    setFeedbackDeliveryForTests(async (r) => {
      reports.push(r);
      return { ok: true };
    });
    useUiStore.setState({ betaFeedbackLog: [{ timestamp: 't1', message: 'm1', source: 'console' }] });
    render(<BetaFeedbackView />);
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Ada');
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: ' ada@x.test ' } });
    fireEvent.change(screen.getByLabelText(/Issue Description/), { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'Submit' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText(/Issue Description/), { target: { value: ' It froze ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Submit' }));
    await screen.findByText("Thanks, we'll take a look and follow up if needed.");
    expect(reports).toEqual([
      expect.objectContaining({
        name: 'Ada',
        email: 'ada@x.test',
        description: 'It froze',
        app: 'varnelith',
        environment: 'desktop',
        logs: [{ timestamp: 't1', message: 'm1', source: 'console' }],
      }),
    ]);
    expect(localStorage.getItem(EMAIL_KEY)).toBe('ada@x.test');
    fireEvent.click(screen.getByRole('button', { name: 'Submit another report' }));
    expect((screen.getByLabelText(/Issue Description/) as HTMLTextAreaElement).value).toBe('');
  });

  it.each([
    ['throttled', 'Please wait a moment before submitting again.'],
    ['offline', 'Something went wrong. Please try again.'],
  ])('a refusal for %s keeps the text and says %s', async (reason, message) => {
    setFeedbackDeliveryForTests(async () => ({ ok: false, reason }));
    render(<BetaFeedbackView />);
    fireEvent.change(screen.getByLabelText(/Issue Description/), { target: { value: 'It froze' } });
    fireEvent.click(screen.getByRole('button', { name: 'Submit' }));
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect((screen.getByLabelText(/Issue Description/) as HTMLTextAreaElement).value).toBe('It froze');
  });
});

describe('the OneNote pages', () => {
  it('a failing Load more shows the error; a second try shows all pages; rows select by the page URI', async () => {
    const core = fakeCore({
      list_microsoft_onenote_pages_flat: (a) =>
        a.pageToken === null
          ? { pages: [{ id: 'a/b?', display_label: 'Work — One' }], next_page_token: 'next' }
          : { pages: [{ id: 'c', display_label: 'Work — Two' }], next_page_token: null },
      update_project: (a) => ({ project_id: 'p', project_name: 'P', ...(a.updates as object) }),
    });
    const { useProjectStore } = await import('../stores/projectStore');
    useProjectStore.setState({ currentProject: { project_id: 'p', project_name: 'P', selected_paths: [] } });
    const real = core.answers.list_microsoft_onenote_pages_flat;
    core.answers.list_microsoft_onenote_pages_flat = (a) => (a.pageToken === 'next' ? Promise.reject('Graph 503') : real(a));
    render(<OneNotePagesView accountId="m" onenoteReady onEnableOnenote={() => undefined} />);
    await screen.findByRole('button', { name: 'Work — One, file' });
    fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    await screen.findByText('Graph 503');
    core.answers.list_microsoft_onenote_pages_flat = real;
    fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    await screen.findByRole('button', { name: 'Work — Two, file' });
    expect(screen.queryByText('Graph 503')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Work — One, not selected' }));
    await screen.findByRole('button', { name: 'Work — One, selected' });
    expect(useProjectStore.getState().selectedPaths).toEqual(['cloud://microsoft/m/onenote/a%2Fb%3F']);
  });

  it('without OneNote access asks for it and lists nothing', () => {
    const core = fakeCore({});
    const enable = vi.fn();
    render(<OneNotePagesView accountId="m" onenoteReady={false} onEnableOnenote={enable} />);
    fireEvent.click(screen.getByRole('button', { name: 'Enable OneNote access' }));
    expect(enable).toHaveBeenCalled();
    expect(core.sent).toEqual([]);
  });
});

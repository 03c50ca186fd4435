// The root view: the navigation rail, the current screen and the application-wide dialogs; it
// alone turns the core's events into store updates and follows the theme of the settings.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as api from '../lib/api';
import { listen, type UnlistenFn } from '../lib/event';
import { failureText } from '../lib/invoke';
import { splitDetails } from '../lib/failureDetails';
import { createThemeFollower } from '../lib/theme';
import { checkForUpdate, type UpdateManifest } from '../lib/update';
import { isSignedIn, useAuthStore } from '../stores/authStore';
import { useCloudStore } from '../stores/cloudStore';
import { useShortcutStore } from '../stores/shortcutStore';
import { useUiStore } from '../stores/uiStore';
import { NavRail } from '../views/NavRail';
import { WorkspaceView } from '../views/WorkspaceView';
import {
  createMicrosoftCallbackHandler,
  onBuildComplete,
  onBuildError,
  onOAuthCallbackError,
  onProgressFile,
  onProgressPercent,
  onProgressStage,
  onProgressUnsupported,
} from './buildEvents';
import { ErrorDialog, useConnectModal } from './dialogs';
import { buildSettings } from '../config';
import { AboutModal } from '../views/AboutCard';
import { BetaFeedbackView } from '../views/BetaFeedbackView';
import { ConnectAccountModal } from '../views/ConnectAccountModal';
import { SettingsView } from '../views/SettingsView';
import { TermsView } from '../views/TermsView';
import { UpdateAvailableModal } from '../views/UpdateAvailableModal';
import { LoginModal } from '../views/LoginModal';

export const THEME_POLL_MS = 2000;

// Registers listeners and removes them on cleanup, also those whose registration completes
// after the cleanup was asked for.
function useListeners(register: () => Promise<UnlistenFn>[], deps: unknown[]) {
  useEffect(() => {
    let stopped = false;
    const stops: UnlistenFn[] = [];
    for (const pending of register()) {
      pending.then(
        (stop) => (stopped ? void stop().catch(() => undefined) : void stops.push(stop)),
        () => undefined,
      );
    }
    return () => {
      stopped = true;
      for (const stop of stops.splice(0)) void stop().catch(() => undefined);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

type Json = Record<string, unknown>;

export function App() {
  const screen = useUiStore((s) => s.currentScreen);
  const aboutOpen = useUiStore((s) => s.aboutModalOpen);
  const closeAbout = useUiStore((s) => s.closeAboutModal);
  const authStatus = useAuthStore((s) => s.authBootstrapStatus);
  const signedIn = useAuthStore(isSignedIn);
  const connect = useConnectModal();
  const [loginOpen, setLoginOpen] = useState(false);
  const closeLogin = useCallback(() => setLoginOpen(false), []);
  const requestLogin = useCallback(() => setLoginOpen(true), []);
  const [offer, setOffer] = useState<UpdateManifest | null>(null);
  const microsoftCallback = useRef(createMicrosoftCallbackHandler()).current;

  useEffect(() => {
    if (authStatus !== 'ready') return;
    let live = true;
    void checkForUpdate().then((found) => {
      if (live && found) setOffer(found);
    });
    return () => {
      live = false;
    };
  }, [authStatus]);

  useListeners(() => [listen('about-varnelith', () => useUiStore.getState().openAboutModal())], []);

  useEffect(() => {
    void useShortcutStore.getState().loadGlobalShortcuts();
  }, []);

  const theme = useMemo(() => createThemeFollower(), []);
  useEffect(() => {
    let live = true;
    const poll = () =>
      api.getSettings().then(
        (s) => live && theme.apply(typeof s?.theme === 'string' ? s.theme : 'system'),
        () => undefined,
      );
    void poll();
    const timer = setInterval(poll, THEME_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
      theme.stop();
    };
  }, [theme]);

  useListeners(
    () => [
      listen<Json>('qv://progress-stage', (e) => onProgressStage(e.payload)),
      listen<Json>('qv://progress-file', (e) => onProgressFile(e.payload)),
      listen<Json>('qv://progress-percent', (e) => onProgressPercent(e.payload)),
      listen<Json>('qv://progress-unsupported', (e) => onProgressUnsupported(e.payload)),
      listen<Json>('varnelith-complete', (e) => void onBuildComplete(e.payload)),
      listen<Json>('varnelith-error', (e) => onBuildError(e.payload)),
      listen<Json>('oauth_callback_received', (e) => void microsoftCallback(e.payload)),
      listen<Json>('oauth_callback_error', (e) => onOAuthCallbackError(e.payload)),
    ],
    // Registered once: the handlers read the current project when an event comes, and
    // registering again on each project switch would drop the events of a build running meanwhile.
    [],
  );

  useEffect(() => {
    if (loginOpen && signedIn) setLoginOpen(false);
  }, [loginOpen, signedIn]);

  const connectWith = (provider: 'google' | 'microsoft') => async () => {
    try {
      await useCloudStore.getState().connectAccount(provider);
    } catch (failure) {
      const name = provider === 'google' ? 'Google' : 'Microsoft';
      useUiStore.getState().setError({ title: `${name} could not be connected`, ...splitDetails(failureText(failure)) });
    }
  };

  return (
    <div className="vl-app">
      <div className="vl-app-row">
        <NavRail />
        <main className="vl-main">
          {screen === 'workspace' ? (
            <WorkspaceView onRequestLogin={requestLogin} />
          ) : screen === 'settings' ? (
            <SettingsView onRequestLogin={requestLogin} />
          ) : screen === 'terms' ? (
            <TermsView />
          ) : (
            <BetaFeedbackView />
          )}
        </main>
      </div>
      <ConnectAccountModal
        isOpen={connect.open}
        isConnecting={connect.busy}
        onClose={() => useCloudStore.getState().closeConnectAccountModal()}
        onConnectGoogle={connectWith('google')}
        onConnectMicrosoft={connectWith('microsoft')}
      />
      <AboutModal isOpen={aboutOpen} onClose={closeAbout} />
      <LoginModal isOpen={loginOpen} onClose={closeLogin} />
      {offer && (
        <UpdateAvailableModal
          isOpen
          onDismiss={() => setOffer(null)}
          remoteVersion={offer.version}
          currentVersion={buildSettings.appVersion}
          releaseNotes={offer.release_notes}
          downloadUrl={offer.download_url}
        />
      )}
      <ErrorDialog />
    </div>
  );
}

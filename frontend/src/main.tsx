// The entry module: error reporting first, then the hosted session and its listeners, then
// analytics, and only then the app root.
import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { ErrorBoundary } from './app/ErrorBoundary';
import * as api from './lib/api';
import { reportError, setAnalyticsVersion, setUpAnalytics, setUpErrorReporting } from './lib/analytics';
import { wireAuthDeepLinks, wireGoogleConnectDeepLinks } from './lib/deepLinks';
import { bootstrapAuth, listenBackendAuthChanges, listenBackendOAuthCallback } from './lib/hostedSession';
import './styles/index.css';

function showLoadError(error: unknown): void {
  const block = document.createElement('div');
  block.style.padding = '20px';
  block.style.fontFamily = 'monospace';
  const heading = document.createElement('h1');
  heading.textContent = 'Error Loading App';
  const pre = document.createElement('pre');
  pre.textContent = error instanceof Error ? error.stack || error.message : String(error);
  block.append(heading, pre);
  document.body.replaceChildren(block);
}

export async function start(): Promise<void> {
  // Marks for the first-paint measurement of the window tests.
  performance.mark('vl-start');
  setUpErrorReporting();
  const rootElement = document.getElementById('root');
  if (!rootElement) {
    const error = new Error('Root element not found');
    reportError(error, { phase: 'root_render' });
    showLoadError(error);
    return;
  }
  try {
    await bootstrapAuth();
    listenBackendAuthChanges();
    await listenBackendOAuthCallback();
    await wireAuthDeepLinks();
    await wireGoogleConnectDeepLinks();
  } catch (error) {
    reportError(error, { phase: 'auth_bootstrap' });
    return;
  }
  api.getAppVersion().then(setAnalyticsVersion, () => undefined);
  let wrap = (node: ReactNode) => node;
  try {
    const analytics = await setUpAnalytics(api.getAppVersion);
    if (analytics) {
      const { PostHogProvider } = await import('posthog-js/react');
      wrap = (node) => <PostHogProvider client={analytics}>{node}</PostHogProvider>;
    }
  } catch {
    // Analytics is best-effort; the app renders without it.
  }
  performance.mark('vl-render');
  createRoot(rootElement).render(
    <StrictMode>{wrap(<ErrorBoundary>{() => <App />}</ErrorBoundary>)}</StrictMode>,
  );
}

void start();

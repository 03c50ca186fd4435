// Error reports and product analytics: the one way the views send either. Both services are
// build settings; with them empty (test and CI builds) nothing leaves the program.
import * as Sentry from '@sentry/browser';
import type { PostHog } from 'posthog-js';
import { buildSettings } from '../config';
import { useAuthStore } from '../stores/authStore';
import { useUiStore } from '../stores/uiStore';
import { classifySourceDomain, normalizeSourcePath, parseCloudUri } from './paths';
import { scrubDeep, scrubText } from './scrub';

type Properties = Record<string, unknown>;

let analyticsVersion: string | null = null;
let appOpened = false;
let pendingAlias: { userId: string; anonymousId: string } | null = null;
let client: PostHog | null = null;

export function analyticsEnabled(): boolean {
  return buildSettings.analyticsKey !== '' && buildSettings.analyticsEndpoint !== '';
}

export function setAnalyticsVersion(text: string): void {
  const t = text.trim();
  analyticsVersion = t === '' ? null : t;
}

export function commonProperties(): Properties {
  return {
    app: 'varnelith',
    environment: 'desktop',
    version: analyticsVersion ?? (buildSettings.appVersion || 'unknown'),
  };
}

export function trackEvent(name: string, properties: Properties = {}): void {
  if (!client) return;
  client.capture(name, { ...commonProperties(), ...properties });
}

export function trackAppOpened(): void {
  if (appOpened) return;
  appOpened = true;
  trackEvent('app_opened');
}

export function errorMessageForTracking(error: unknown): string {
  const raw = error instanceof Error ? error.message : String(error);
  const text = scrubText(raw).replace(/\s+/g, ' ').trim();
  if (text === '') return 'unknown';
  return text.length > 200 ? text.slice(0, 200) + '…' : text;
}

export function trackError(type: string, error: unknown): void {
  trackEvent('error_occurred', { type, message: errorMessageForTracking(error) });
}

export interface ReportContext {
  tags?: Record<string, string>;
  extra?: Properties;
  [key: string]: unknown;
}

export function reportError(error: unknown, context?: ReportContext): void {
  const message = error instanceof Error ? error.message : String(error);
  useUiStore.getState().pushBetaFeedbackLog({ message, source: 'sentry' });
  const { tags, extra, ...rest } = context ?? {};
  const scope: { tags?: Record<string, string>; extra: Properties } = {
    extra: { ...commonProperties(), ...(extra ?? {}), ...rest },
  };
  if (tags && typeof tags === 'object' && Object.keys(tags).length > 0) scope.tags = tags;
  Sentry.captureException(error instanceof Error ? error : new Error(message), scope);
}

// --- set-up ---

export function setUpErrorReporting(): void {
  Sentry.init({
    dsn: buildSettings.errorReportingDsn || undefined,
    environment: 'development',
    tracesSampleRate: 0,
    sendDefaultPii: false,
    beforeSend: (event) => scrubDeep(event),
    beforeBreadcrumb: (crumb) => scrubDeep(crumb),
  });
  Sentry.setTag('app', 'varnelith');
  Sentry.setTag('environment', 'desktop');
}

// Loads the analytics client when it is configured; answers whether it is on.
export async function setUpAnalytics(onVersion: () => Promise<string>): Promise<PostHog | null> {
  if (!analyticsEnabled()) return null;
  const { default: posthog } = await import('posthog-js');
  posthog.init(buildSettings.analyticsKey, {
    api_host: buildSettings.analyticsEndpoint,
    defaults: '2026-01-30' as never,
    person_profiles: 'identified_only',
    ip: false,
    capture_pageview: false,
    capture_pageleave: false,
    autocapture: false,
    disable_session_recording: true,
    before_send: (event) => (event ? scrubDeep(event) : event),
    loaded: (loadedClient) => {
      client = loadedClient as unknown as PostHog;
      onVersion().then(setAnalyticsVersion, () => undefined);
      flushPendingAlias();
      identifyAnalyticsUser();
      trackEvent('app_initialized');
    },
  });
  trackAppOpened();
  return posthog;
}

// --- identity ---

function applyAlias(userId: string, anonymousId: string): void {
  if (!client) return;
  client.alias(userId, anonymousId);
  client.identify(userId, { supabase_user_id: userId, is_anonymous: false });
}

function flushPendingAlias(): void {
  if (!client || !pendingAlias) return;
  const { userId, anonymousId } = pendingAlias;
  pendingAlias = null;
  applyAlias(userId, anonymousId);
}

export function identifyAnalyticsUser(): void {
  if (!client) return;
  flushPendingAlias();
  const { userId, identityType } = useAuthStore.getState();
  if (!userId || userId.trim() === '') return;
  if (identityType !== 'anonymous' && identityType !== 'authenticated') return;
  client.identify(userId, { supabase_user_id: userId, is_anonymous: identityType === 'anonymous' });
}

export function aliasAnalyticsUser(userId: string, anonymousId: string): void {
  if (!userId.trim() || !anonymousId.trim() || userId === anonymousId) return;
  if (!client) {
    pendingAlias = { userId, anonymousId };
    return;
  }
  applyAlias(userId, anonymousId);
}

// --- the selection breakdown ---

export interface SelectionBreakdown {
  local_files: number;
  google_drive_files: number;
  onedrive_files: number;
  email_threads: number;
  email_messages: number;
  online_sources: number;
  ebooks: number;
  total_items: number;
}

export function summarizeSelection(paths: readonly string[]): SelectionBreakdown {
  const b: SelectionBreakdown = {
    local_files: 0,
    google_drive_files: 0,
    onedrive_files: 0,
    email_threads: 0,
    email_messages: 0,
    online_sources: 0,
    ebooks: 0,
    total_items: 0,
  };
  for (const raw of paths) {
    const path = normalizeSourcePath(raw);
    const { domain } = classifySourceDomain(path);
    if (domain === 'ignored') continue;
    if (domain === 'knowledge_online') b.online_sources++;
    else if (domain === 'knowledge_ebooks') b.ebooks++;
    else if (path.startsWith('email-thread://')) b.email_threads++;
    else if (path.startsWith('gmail://')) b.email_messages++;
    else if (parseCloudUri(path)) {
      if (parseCloudUri(path)!.provider === 'google') b.google_drive_files++;
      else b.onedrive_files++;
    } else if (domain === 'files_workspace') b.local_files++;
    else b.email_messages++;
  }
  b.total_items =
    b.local_files + b.google_drive_files + b.onedrive_files + b.email_threads + b.email_messages + b.online_sources + b.ebooks;
  return b;
}

export function sourceTypes(paths: readonly string[]): string[] {
  let email = false;
  let other = false;
  for (const p of paths) {
    if (classifySourceDomain(p).domain === 'email') email = true;
    else other = true;
  }
  if (email && other) return ['files', 'email'];
  return email ? ['email'] : ['files'];
}

export function trackProjectCreated(projectId: string, selectedPaths: readonly string[]): void {
  if (!projectId.trim()) return;
  trackEvent('project_created', {
    project_id: projectId,
    context_count: selectedPaths.length,
    source_types: sourceTypes(selectedPaths),
  });
}

export function trackConversionSucceeded(projectId: string, selectedPaths: readonly string[]): void {
  if (!projectId.trim()) return;
  const breakdown = summarizeSelection(selectedPaths);
  trackEvent('conversion_succeeded', {
    project_id: projectId,
    context_count: selectedPaths.length,
    source_types: sourceTypes(selectedPaths),
    total_items: breakdown.total_items,
    breakdown,
  });
}

// For tests: forget the page's analytics state; stand a client in for the loaded one.
export function resetAnalyticsForTests(fake: PostHog | null = null): void {
  client = fake;
  analyticsVersion = null;
  appOpened = false;
  pendingAlias = null;
}

export function attachAnalyticsClientForTests(fake: PostHog): void {
  client = fake;
}

// Build settings of the front end, fixed when it is built. Every one defaults to empty, which
// turns its service off: test and CI builds send nothing anywhere.
const env = import.meta.env;

function setting(value: string | undefined): string {
  return (value ?? '').trim();
}

export const buildSettings = {
  hostedBackendUrl: setting(env.VITE_SUPABASE_URL),
  hostedBackendKey: setting(env.VITE_SUPABASE_PUBLISHABLE_KEY),
  emailRedirectUrl: setting(env.VITE_EMAIL_REDIRECT_URL),
  updateManifestUrl: setting(env.VITE_UPDATE_MANIFEST_URL),
  analyticsKey: setting(env.VITE_POSTHOG_KEY),
  analyticsEndpoint: setting(env.VITE_POSTHOG_HOST),
  errorReportingDsn: setting(env.VITE_SENTRY_DSN),
  termsUrl: setting(env.VITE_TERMS_URL),
  appVersion: setting(env.VITE_APP_VERSION) || '1.0.3',
};

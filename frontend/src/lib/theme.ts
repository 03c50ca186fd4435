// The colour theme from the global settings: "dark", "light" (or any other value) or "system",
// which follows the system's preference as it changes.
const QUERY = '(prefers-color-scheme: dark)';

export interface ThemeFollower {
  apply(theme: string | undefined | null): void;
  stop(): void;
}

export function createThemeFollower(root: HTMLElement = document.documentElement): ThemeFollower {
  let media: MediaQueryList | null = null;
  const onChange = (e: MediaQueryListEvent) => root.classList.toggle('dark', e.matches);
  const stopFollowing = () => {
    media?.removeEventListener('change', onChange);
    media = null;
  };
  return {
    apply(theme) {
      const t = theme || 'system';
      if (t !== 'system') {
        stopFollowing();
        root.classList.toggle('dark', t === 'dark');
        return;
      }
      if (!media) {
        media = window.matchMedia(QUERY);
        media.addEventListener('change', onChange);
      }
      root.classList.toggle('dark', media.matches);
    },
    stop: stopFollowing,
  };
}

import { describe, expect, it } from 'vitest';
import { createThemeFollower } from './theme';

// A system preference that the test can switch.
function fakeSystem(dark: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const media = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: MediaQueryListEvent) => void) => listeners.delete(fn),
  };
  window.matchMedia = (() => media) as unknown as typeof window.matchMedia;
  return {
    listeners,
    switchTo(next: boolean) {
      dark = next;
      for (const fn of listeners) fn({ matches: next } as MediaQueryListEvent);
    },
  };
}

describe('the theme', () => {
  it.each([
    ['dark', false, true],
    ['light', true, false],
    ['', true, true],
    ['system', false, false],
    ['sepia', true, false],
  ])('setting %j with a dark system %s gives dark %s', (theme, systemDark, dark) => {
    fakeSystem(systemDark);
    const root = document.createElement('html');
    createThemeFollower(root).apply(theme);
    expect(root.classList.contains('dark')).toBe(dark);
  });

  it('follows the system while "system" and stops listening when the setting leaves it', () => {
    const system = fakeSystem(false);
    const root = document.createElement('html');
    const follower = createThemeFollower(root);
    follower.apply('system');
    follower.apply('system');
    expect(system.listeners.size).toBe(1);
    system.switchTo(true);
    expect(root.classList.contains('dark')).toBe(true);
    follower.apply('light');
    expect(system.listeners.size).toBe(0);
    expect(root.classList.contains('dark')).toBe(false);
  });
});

// The command bridge module: the desktop shell's script bridge, loaded on demand by
// `invokeCommand`. Inside the window the shell injects `window.__VARNELITH__` before any script
// runs; a browser test host injects an object of the same shape.

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __VARNELITH__?: ShellBridge;
  }
}

import { BRIDGE_MISSING_MARK } from './bridgeMark';

function bridge(): ShellBridge {
  const b = typeof window === 'undefined' ? undefined : window.__VARNELITH__;
  if (!b) throw new TypeError(BRIDGE_MISSING_MARK);
  return b;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}

export function transformCallback(fn: (data: unknown) => void, once = false): number {
  return bridge().transformCallback(fn, once);
}

export function unregisterCallback(id: number): void {
  bridge().unregisterCallback(id);
}

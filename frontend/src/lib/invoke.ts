// Every command call passes here: the bridge module is loaded once, and a missing bridge (the
// page opened outside the desktop window) becomes one clear error. A command's own failure is
// rethrown unchanged, so callers see the core's error text as a plain string.
import { BRIDGE_MISSING_MARK } from './bridgeMark';

type CoreModule = typeof import('./core');

let corePromise: Promise<CoreModule> | null = null;

export function loadCore(): Promise<CoreModule> {
  if (!corePromise) {
    corePromise = import('./core').catch((e) => {
      corePromise = null;
      throw e;
    });
  }
  return corePromise;
}

export const SHELL_UNAVAILABLE_MESSAGE =
  'The desktop shell interface is not available: open this page inside the Varnelith application window.';

export function isBridgeMissing(failure: unknown): boolean {
  return failure instanceof Error && failure.message.includes(BRIDGE_MISSING_MARK);
}

export async function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const core = await loadCore();
  try {
    return await core.invoke<T>(command, args);
  } catch (failure) {
    if (isBridgeMissing(failure)) throw new Error(SHELL_UNAVAILABLE_MESSAGE);
    throw failure;
  }
}

// A failure as text: the message of an error object, else the value itself as text.
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

// The event helper module: listens to a named event through the shell's event plugin.
import { invokeCommand, loadCore } from './invoke';

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const core = await loadCore();
  const handlerId = core.transformCallback((data) => handler(data as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await invokeCommand<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
  } catch (e) {
    core.unregisterCallback(handlerId);
    throw e;
  }
  return async () => {
    core.unregisterCallback(handlerId);
    await invokeCommand('plugin:event|unlisten', { event, eventId });
  };
}

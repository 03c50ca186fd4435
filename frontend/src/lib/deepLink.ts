// The deep-link helper module: the links the program was started with, and the ones that follow.
import { listen, type UnlistenFn } from './event';
import { invokeCommand } from './invoke';

export function getCurrent(): Promise<string[] | null> {
  return invokeCommand<string[] | null>('plugin:deep-link|get_current');
}

export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>('deep-link://new-url', (e) => handler(e.payload));
}

// The native-dialog helper module: the file and folder chooser. The shell reads the chooser's
// options as the keys of the argument object itself.
import { invokeCommand } from './invoke';

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

export function open(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invokeCommand<string | string[] | null>('plugin:dialog|open', { ...options });
}

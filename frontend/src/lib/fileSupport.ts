// Which rows of the file browser can be selected, and the rows built from listing entries.
import { buildCloudUri, isCloudFolderMime } from './paths';
import type { DriveFileInfo, FileEntry } from './types';

export type FileProvider = 'local' | 'google' | 'microsoft';

export const SUPPORTED_EXTENSIONS: ReadonlySet<string> = new Set([
  '.txt', '.md', '.markdown', '.docx', '.pdf', '.epub', '.csv', '.tsv', '.xlsx', '.xls', '.html', '.htm',
  '.liquid', '.vbs', '.applescript', '.jsx', '.css', '.js', '.ts', '.tsx', '.xml', '.json', '.log',
]);

export const NEVER_SUPPORTED: ReadonlySet<string> = new Set([
  '.ds_store', '.png', '.jpeg', '.jpg', '.gif', '.bmp', '.svg', '.mp4', '.mov', '.avi', '.mp3', '.wav', '.zip',
  '.tar', '.gz', '.exe', '.dmg', '.pkg', '.deb', '.rpm',
]);

const MICROSOFT_OFFICE = new Set(['doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'pdf']);

const GOOGLE_NATIVE = new Set([
  'application/vnd.google-apps.document',
  'application/vnd.google-apps.spreadsheet',
  'application/vnd.google-apps.presentation',
]);

export const UNSUPPORTED_FILE_TEXT = 'This file type is not currently supported for conversion.';

function nameTest(text: string): boolean {
  const last = text.split(/[/\\]/).pop() ?? '';
  const lower = last.toLowerCase();
  if (lower === '.ds_store' || lower === 'ds_store') return false;
  const dot = lower.lastIndexOf('.');
  const extension = dot >= 0 ? lower.slice(dot) : '';
  if (NEVER_SUPPORTED.has(extension) || NEVER_SUPPORTED.has(lower)) return false;
  return SUPPORTED_EXTENSIONS.has(extension);
}

export interface SupportInput {
  name: string;
  path?: string;
  extension?: string | null;
  mimeType?: string | null;
  provider: FileProvider;
}

export function isSupportedFile({ name, path, extension, mimeType, provider }: SupportInput): boolean {
  if (mimeType && GOOGLE_NATIVE.has(mimeType.trim().toLowerCase())) return true;
  const bare = (extension ?? '').replace(/^\./, '').toLowerCase();
  if (provider === 'microsoft' && bare && MICROSOFT_OFFICE.has(bare)) return true;
  if (extension) {
    const dotted = extension.startsWith('.') ? extension.toLowerCase() : '.' + extension.toLowerCase();
    if (NEVER_SUPPORTED.has(dotted)) return false;
    return SUPPORTED_EXTENSIONS.has(dotted);
  }
  return nameTest(name) || (path !== undefined && nameTest(path));
}

// The extension of a cloud item's name: after the last dot, when that dot is neither first nor last.
export function cloudExtension(name: string): string | undefined {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return undefined;
  return name.slice(dot + 1).toLowerCase();
}

export function isSupportedCloudFile(file: DriveFileInfo, provider: string): boolean {
  return isSupportedFile({
    name: file.name,
    extension: cloudExtension(file.name),
    mimeType: file.mime_type,
    provider: provider === 'microsoft' ? 'microsoft' : 'google',
  });
}

export interface BrowserItem {
  id: string;
  path: string;
  name: string;
  isFolder: boolean;
  isSupported: boolean;
  provider: FileProvider;
  metadata: {
    size?: number | null;
    modified?: number | string | null;
    extension?: string | null;
    mimeType?: string | null;
    providerSpecific: Record<string, unknown>;
  };
}

export function localBrowserItem(entry: FileEntry): BrowserItem {
  return {
    id: entry.path,
    path: entry.path,
    name: entry.name,
    isFolder: entry.is_dir,
    isSupported:
      entry.is_dir || isSupportedFile({ name: entry.name, path: entry.path, extension: entry.extension, provider: 'local' }),
    provider: 'local',
    metadata: { modified: entry.modified, extension: entry.extension, providerSpecific: {} },
  };
}

export function cloudBrowserItem(file: DriveFileInfo, provider: 'google' | 'microsoft', accountId: string): BrowserItem {
  const isFolder = isCloudFolderMime(file.mime_type);
  const extension = isFolder ? undefined : cloudExtension(file.name);
  return {
    id: file.id,
    path: buildCloudUri(provider, accountId, file.id),
    name: file.name,
    isFolder,
    isSupported: isFolder || isSupportedCloudFile(file, provider),
    provider,
    metadata: { size: file.size, modified: file.modified_time, extension, mimeType: file.mime_type, providerSpecific: {} },
  };
}

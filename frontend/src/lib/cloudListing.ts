// Listing cloud folders (Google Drive and OneDrive) for the file browser, with one cache of first
// pages for the life of the page, keyed by provider, account id and folder id.
import * as api from './api';
import { isSupportedCloudFile } from './fileSupport';
import { buildCloudUri, isCloudFolderMime } from './paths';
import type { ConnectedAccount, DriveFileInfo } from './types';

export interface CloudPage {
  files: DriveFileInfo[];
  next_page_token?: string | null;
  omitted_count?: number;
}

type CloudAccount = Pick<ConnectedAccount, 'account_id' | 'provider'>;

const listingCache = new Map<string, CloudPage>();

export const cloudListingKey = (provider: string, accountId: string, folderId: string) =>
  `${provider}:${accountId}:${folderId}`;

export const getCachedCloudListing = (key: string): CloudPage | undefined => listingCache.get(key);
export const setCachedCloudListing = (key: string, page: CloudPage): void => void listingCache.set(key, page);

export function invalidateCloudListingCache(prefix: string): void {
  for (const key of [...listingCache.keys()]) if (key.startsWith(prefix)) listingCache.delete(key);
}

export function clearCloudListingCache(): void {
  listingCache.clear();
}

export async function listCloudFolderPage(account: CloudAccount, folderId: string, pageToken?: string | null): Promise<CloudPage> {
  if (account.provider === 'google') {
    return api.listDriveFiles(account.account_id, folderId || 'root', undefined, pageToken ?? null);
  }
  if (account.provider === 'microsoft') {
    return api.listMicrosoftDriveChildren(account.account_id, folderId || 'root', pageToken ?? null);
  }
  throw new Error(`Cloud browsing is not implemented for provider: ${String(account.provider)}`);
}

export async function listCloudFolderAll(account: CloudAccount, folderId: string): Promise<DriveFileInfo[]> {
  const files: DriveFileInfo[] = [];
  let token: string | null | undefined = null;
  do {
    const page: CloudPage = await listCloudFolderPage(account, folderId, token);
    files.push(...page.files);
    token = page.next_page_token;
  } while (token);
  return files;
}

// The walk behind a cloud folder's tick: every supported file beneath the folder, and for each
// folder on the way the supported files beneath it.
export async function collectCloudFolderFiles(
  account: CloudAccount,
  folderId: string,
): Promise<{ uris: string[]; folderSubtreeSupportedFiles: Map<string, Set<string>> }> {
  const uris: string[] = [];
  const folderSubtreeSupportedFiles = new Map<string, Set<string>>();
  const stack: { id: string; ancestors: string[] }[] = [{ id: folderId, ancestors: [] }];
  while (stack.length > 0) {
    const { id, ancestors } = stack.pop()!;
    const chain = [...ancestors, buildCloudUri(account.provider, account.account_id, id)];
    for (const child of await listCloudFolderAll(account, id)) {
      if (isCloudFolderMime(child.mime_type)) {
        stack.push({ id: child.id, ancestors: chain });
        continue;
      }
      if (!isSupportedCloudFile(child, account.provider)) continue;
      const uri = buildCloudUri(account.provider, account.account_id, child.id);
      uris.push(uri);
      for (const folder of chain) {
        const set = folderSubtreeSupportedFiles.get(folder) ?? new Set<string>();
        set.add(uri);
        folderSubtreeSupportedFiles.set(folder, set);
      }
    }
  }
  return { uris, folderSubtreeSupportedFiles };
}

// Two first pages show the same rows when they agree in count, next token and each row's id,
// name and type.
export function samePage(a: CloudPage, b: CloudPage): boolean {
  if (a.files.length !== b.files.length || (a.next_page_token ?? null) !== (b.next_page_token ?? null)) return false;
  return a.files.every((f, i) => f.id === b.files[i].id && f.name === b.files[i].name && f.mime_type === b.files[i].mime_type);
}

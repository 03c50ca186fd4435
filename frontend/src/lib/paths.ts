// Selected paths and identifiers: the normal and canonical ("selection key") forms, the e-mail
// thread and cloud identifiers, and the source-domain classifier that every view uses.
import type { PathTypeInfo, SummaryScanResult } from './types';

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;

export function isUri(text: string): boolean {
  return SCHEME.test(text);
}

// Most paths have nothing to change; they skip the two replacements (a selection can hold thousands).
function collapseSeparators(text: string): string {
  if (!text.includes('\\') && !text.includes('//')) return text;
  return text.replace(/\\/g, '/').replace(/\/+/g, '/');
}

const withoutTrailingSlashes = (text: string) => (text.endsWith('/') ? text.replace(/\/+$/, '') : text);

export function normalizeSourcePath(text: string): string {
  if (!text) return '';
  const scheme = SCHEME.exec(text);
  if (scheme) return scheme[0] + collapseSeparators(text.slice(scheme[0].length));
  return collapseSeparators(text);
}

export function trimTrailingSlashes(text: string): string {
  return withoutTrailingSlashes(normalizeSourcePath(text));
}

export function upgradeLegacyThreadUri(text: string): string {
  const prefix = 'gmail-thread://';
  if (!text.startsWith(prefix)) return text;
  const rest = text.slice(prefix.length);
  const slash = rest.indexOf('/');
  if (slash <= 0 || slash === rest.length - 1) return text;
  return `email-thread://google/${rest.slice(0, slash)}/${rest.slice(slash + 1)}`;
}

export function toSelectionKey(text: string): string {
  return upgradeLegacyThreadUri(withoutTrailingSlashes(normalizeSourcePath(text)));
}

export function toSelectionKeys(list: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const entry of list) {
    const key = toSelectionKey(entry);
    if (!key || seen.has(key)) continue;
    seen.add(key);
    out.push(key);
  }
  return out;
}

// --- e-mail threads ---

export type MailProvider = 'google' | 'microsoft';

export interface EmailThreadRef {
  provider: MailProvider;
  accountId: string;
  threadId: string;
}

export function buildEmailThreadUri(provider: string, accountId: string, threadId: string): string {
  return `email-thread://${provider}/${accountId}/${threadId}`;
}

// PREFIX + ("google" or "microsoft") + "/" + a non-empty account + "/" + a non-empty rest.
function splitProviderUri(text: string, prefix: string): { provider: MailProvider; accountId: string; rest: string } | null {
  if (!text.startsWith(prefix)) return null;
  const body = text.slice(prefix.length);
  const first = body.indexOf('/');
  if (first < 0) return null;
  const provider = body.slice(0, first);
  if (provider !== 'google' && provider !== 'microsoft') return null;
  const tail = body.slice(first + 1);
  const second = tail.indexOf('/');
  if (second <= 0) return null;
  const rest = tail.slice(second + 1);
  if (!rest) return null;
  return { provider, accountId: tail.slice(0, second), rest };
}

export function parseEmailThreadUri(text: string): EmailThreadRef | null {
  const parts = splitProviderUri(text, 'email-thread://');
  return parts && { provider: parts.provider, accountId: parts.accountId, threadId: parts.rest };
}

export function groupThreadIdsByAccount(list: readonly string[]): Map<string, Set<string>> {
  const out = new Map<string, Set<string>>();
  for (const entry of list) {
    const parsed = parseEmailThreadUri(toSelectionKey(entry));
    if (!parsed) continue;
    let ids = out.get(parsed.accountId);
    if (!ids) out.set(parsed.accountId, (ids = new Set()));
    ids.add(parsed.threadId);
  }
  return out;
}

export function threadKey(accountId: string, threadId: string): string {
  return `${accountId}\u0000${threadId}`;
}

// --- cloud files ---

export interface CloudRef {
  provider: MailProvider;
  accountId: string;
  folderId: string;
}

export function buildCloudUri(provider: string, accountId: string, itemId: string): string {
  return `cloud://${provider}/${accountId}/${itemId}`;
}

export function buildOneNotePageUri(accountId: string, pageId: string): string {
  return `cloud://microsoft/${accountId}/onenote/${encodeURIComponent(pageId)}`;
}

export function parseCloudUri(text: string): CloudRef | null {
  const parts = splitProviderUri(text, 'cloud://');
  if (parts) return { provider: parts.provider, accountId: parts.accountId, folderId: parts.rest };
  if (text.startsWith('gdrive://')) {
    const rest = text.slice('gdrive://'.length);
    const slash = rest.indexOf('/');
    if (slash <= 0 || slash === rest.length - 1) return null;
    return { provider: 'google', accountId: rest.slice(0, slash), folderId: rest.slice(slash + 1) };
  }
  return null;
}

export function isCloudUri(text: string): boolean {
  return parseCloudUri(text) !== null;
}

export function isCloudFolderMime(mimeType: string | null | undefined): boolean {
  return mimeType === 'application/vnd.google-apps.folder' || mimeType === 'application/vnd.microsoft.graph.folder';
}

// --- comparing paths ---

function platformName(): string {
  return typeof navigator === 'undefined' ? '' : navigator.platform ?? '';
}

export function resolveHomePath(text: string, home?: string | null): string {
  let out = normalizeSourcePath(text);
  if (out.length > 1 && out.endsWith('/')) out = out.slice(0, -1);
  if (home && (out === '~' || out.startsWith('~/'))) {
    out = normalizeSourcePath(home).replace(/\/+$/, '') + out.slice(1);
  }
  return out;
}

export function pathsEqual(a: string, b: string): boolean {
  const x = resolveHomePath(a);
  const y = resolveHomePath(b);
  if (isUri(x) || isUri(y)) return x === y;
  if (platformName() === 'MacIntel') return x.toLowerCase() === y.toLowerCase();
  return x === y;
}

export function isDescendantPath(child: string, parent: string): boolean {
  if (!child || !parent || isUri(child) || isUri(parent)) return false;
  const c = child.endsWith('/') ? child.slice(0, -1) : child;
  const p = parent.endsWith('/') ? parent.slice(0, -1) : parent;
  if (c === p) return false;
  return child.startsWith(parent + '/') || child.startsWith(parent + '\\');
}

function looksLikeApple(): boolean {
  const id = `${platformName()} ${typeof navigator === 'undefined' ? '' : navigator.userAgent ?? ''}`;
  return /Mac|iPhone|iPod|iPad/.test(id);
}

export function pathCompareKey(text: string): string {
  const trimmed = trimTrailingSlashes(text);
  return looksLikeApple() ? trimmed.toLowerCase() : trimmed;
}

// --- the source-domain classifier ---

export type SourceDomain = 'knowledge_online' | 'knowledge_ebooks' | 'email' | 'files_workspace' | 'ignored';

export interface DomainResult {
  domain: SourceDomain;
  accountId?: string;
}

function accountBeforeSlash(rest: string): string | undefined {
  const slash = rest.indexOf('/');
  const account = slash < 0 ? rest : rest.slice(0, slash);
  return slash > 0 && account ? account : undefined;
}

const LOCAL_PATH = /^(\/|[A-Za-z]:([/\\]|$))/;

export function classifySourceDomain(text: string): DomainResult {
  const key = toSelectionKey(text);
  if (key.startsWith('web://')) return { domain: 'knowledge_online' };
  if (key.startsWith('calibre://') || key.startsWith('epub://')) return { domain: 'knowledge_ebooks' };
  const thread = parseEmailThreadUri(key);
  if (thread) return { domain: 'email', accountId: thread.accountId };
  for (const prefix of ['gmail-thread://', 'gmail://']) {
    if (key.startsWith(prefix)) {
      const accountId = accountBeforeSlash(key.slice(prefix.length));
      return accountId ? { domain: 'email', accountId } : { domain: 'email' };
    }
  }
  const cloud = parseCloudUri(key);
  if (cloud) return { domain: 'files_workspace', accountId: cloud.accountId };
  if (LOCAL_PATH.test(key)) return { domain: 'files_workspace' };
  if (isUri(key)) return { domain: 'ignored' };
  return { domain: 'files_workspace' };
}

// The domains of a selection list, and the domain and account pairs, made once per list: the
// sidebars ask on every render, and a ticked folder of 5,000 files is 5,001 entries to classify.
// Selection lists are replaced, never changed in place, so the list itself is the key.
const domainsOfList = new WeakMap<readonly string[], Set<string>>();
const domainKey = (domain: SourceDomain, accountId?: string) => (accountId === undefined ? domain : `${domain}\n${accountId}`);

function selectionDomains(list: readonly string[]): Set<string> {
  let found = domainsOfList.get(list);
  if (!found) {
    found = new Set();
    for (const entry of list) {
      const d = classifySourceDomain(entry);
      found.add(d.domain);
      if (d.accountId !== undefined) found.add(domainKey(d.domain, d.accountId));
    }
    domainsOfList.set(list, found);
  }
  return found;
}

export function selectionHasDomain(list: readonly string[], filter: { domain: SourceDomain; accountId?: string }): boolean {
  return selectionDomains(list).has(domainKey(filter.domain, filter.accountId));
}

// --- tab counts ---

function badge(scan: SummaryScanResult | null | undefined, loading: boolean, hasProject: boolean, pick: (s: SummaryScanResult) => number) {
  if (!hasProject || loading || !scan) return undefined;
  const n = pick(scan);
  return n > 0 ? n : undefined;
}

export const filesBadgeCount = (scan: SummaryScanResult | null | undefined, loading: boolean, hasProject: boolean) =>
  badge(scan, loading, hasProject, (s) => s.supported_files + (s.cloud_file_items ?? 0));
export const emailBadgeCount = (scan: SummaryScanResult | null | undefined, loading: boolean, hasProject: boolean) =>
  badge(scan, loading, hasProject, (s) => s.email_thread_count);
export const knowledgeBadgeCount = (scan: SummaryScanResult | null | undefined, loading: boolean, hasProject: boolean) =>
  badge(scan, loading, hasProject, (s) => s.knowledge_count);

// --- relinking ---

export function commonAncestorFolder(paths: readonly string[]): string | undefined {
  const local = [...new Set(paths.map(trimTrailingSlashes))].filter((p) => p && !isUri(p) && p.startsWith('/'));
  if (local.length === 0) return undefined;
  const segments = (p: string) => p.split('/').filter(Boolean);
  if (local.length === 1) {
    const parent = segments(local[0]).slice(0, -1);
    return parent.length >= 2 ? '/' + parent.join('/') : undefined;
  }
  let common = segments(local[0]);
  for (const p of local.slice(1)) {
    const s = segments(p);
    let i = 0;
    while (i < common.length && i < s.length && common[i] === s[i]) i++;
    common = common.slice(0, i);
  }
  return common.length >= 2 ? '/' + common.join('/') : undefined;
}

export function remapUnderRoot(path: string, oldRoot: string, newRoot: string): string | undefined {
  const p = trimTrailingSlashes(path);
  const o = trimTrailingSlashes(oldRoot);
  const n = trimTrailingSlashes(newRoot);
  if (!p || !o || !n || isUri(p) || isUri(o) || isUri(n)) return undefined;
  if (p === o) return n;
  if (p.startsWith(o + '/')) return n + '/' + p.slice(o.length + 1);
  return undefined;
}

export function canonicalByCompareKey(records: readonly PathTypeInfo[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const r of records) {
    if (!r.is_file && !r.is_dir) continue;
    const key = pathCompareKey(r.path);
    if (!out.has(key)) out.set(key, r.path);
  }
  return out;
}

// The mailbox model beneath the Email view: the search box's criteria and the provider queries
// built from them, the grouping of Gmail labels and Outlook folders, the folder tree, the threads,
// the last mailbox per account, and the per-provider calls to the core.
import * as api from '../lib/api';
import type { ConnectedAccount, MailFolderInfo, MessagePage, MessageSummary } from '../lib/types';

// --- search criteria and queries ---

export interface MailSearchCriteria {
  exactPhrase: string | null;
  domain: string | null;
  text: string | null;
}

export const NO_MAIL_SEARCH: MailSearchCriteria = { exactPhrase: null, domain: null, text: null };

const DOMAIN = /@([A-Za-z0-9_.-]+\.[A-Za-z][A-Za-z0-9_.-]*)/;

export function parseMailSearch(input: string): MailSearchCriteria {
  let text = input.trim();
  if (!text) return { ...NO_MAIL_SEARCH };
  let exactPhrase: string | null = null;
  const open = text.indexOf('"');
  const close = open < 0 ? -1 : text.indexOf('"', open + 1);
  if (close > open && open >= 0) {
    exactPhrase = text.slice(open + 1, close).trim() || null;
    text = `${text.slice(0, open)} ${text.slice(close + 1)}`.trim();
  }
  let domain: string | null = null;
  const found = DOMAIN.exec(text);
  if (found) {
    domain = found[1].toLowerCase();
    text = `${text.slice(0, found.index)} ${text.slice(found.index + found[0].length)}`.trim();
  }
  const words = text.replace(/\s+/g, ' ').trim();
  return { exactPhrase, domain, text: words || null };
}

export function hasMailSearchCriteria(c: MailSearchCriteria): boolean {
  return !!c.exactPhrase || !!c.domain || !!(c.text && c.text.trim());
}

export type MailQuery = { provider: 'google'; gmailQ: string } | { provider: 'microsoft'; graphSearch: string | null };

export function buildMailQuery(c: MailSearchCriteria, provider: 'google' | 'microsoft'): MailQuery {
  if (provider === 'microsoft') {
    if (!c.text && !c.exactPhrase) return { provider, graphSearch: null };
    const joined = [c.exactPhrase?.trim() ?? '', c.text?.trim() ?? ''].filter(Boolean).join(' ');
    return { provider, graphSearch: joined || null };
  }
  const parts: string[] = [];
  if (c.exactPhrase) parts.push(`"${c.exactPhrase.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`);
  if (c.domain) parts.push(`from:*@${c.domain}`);
  if (c.text) parts.push(...c.text.split(/\s+/).filter(Boolean));
  return { provider, gmailQ: parts.join(' ').trim() };
}

// The search key of Email view's answers: the account, then the criteria.
export function mailSearchKey(accountId: string, c: MailSearchCriteria): string {
  return `${accountId}:${JSON.stringify({ t: c.text, p: c.exactPhrase, d: c.domain })}`;
}

// --- provider calls ---

const EMPTY_PAGE: MessagePage = { messages: [], next_page_token: null };

let inboxMemory: { accountId: string; id: string | null } | null = null;

export async function microsoftInboxId(account: ConnectedAccount): Promise<string | null> {
  if (account.provider !== 'microsoft') return null;
  if (inboxMemory && inboxMemory.accountId === account.account_id && inboxMemory.id) return inboxMemory.id;
  inboxMemory = { accountId: account.account_id, id: null };
  try {
    const folder = await api.getMicrosoftInboxFolder(account.account_id);
    const id = folder?.id || null;
    if (inboxMemory.accountId === account.account_id) inboxMemory.id = id;
    return id;
  } catch {
    return null;
  }
}

export function forgetMicrosoftInbox(): void {
  inboxMemory = null;
}

export async function defaultMailboxId(account: ConnectedAccount): Promise<string | null> {
  return account.provider === 'microsoft' ? microsoftInboxId(account) : 'INBOX';
}

export async function searchMail(
  account: ConnectedAccount,
  criteria: MailSearchCriteria,
  pageToken: string | null,
): Promise<MessagePage> {
  if (!hasMailSearchCriteria(criteria)) return { ...EMPTY_PAGE };
  if (account.provider === 'microsoft') {
    const inbox = await microsoftInboxId(account);
    if (!inbox) return { ...EMPTY_PAGE };
    const q = buildMailQuery(criteria, 'microsoft') as { graphSearch: string | null };
    return api.searchMicrosoftMessages(account.account_id, inbox, q.graphSearch ?? undefined, pageToken);
  }
  const q = buildMailQuery(criteria, 'google') as { gmailQ: string };
  return api.listGmailMessages(account.account_id, 'INBOX', pageToken, q.gmailQ || undefined, true);
}

export const listMailboxes = (account: ConnectedAccount): Promise<MailFolderInfo[]> =>
  account.provider === 'microsoft' ? api.listMicrosoftMailFolders(account.account_id) : api.listGmailLabels(account.account_id);

export function listMailboxPage(
  account: ConnectedAccount,
  mailboxId: string,
  query: string | null,
  pageToken: string | null,
): Promise<MessagePage> {
  if (account.provider === 'microsoft') return api.listMicrosoftMessages(account.account_id, mailboxId, pageToken);
  return api.listGmailMessages(account.account_id, mailboxId, pageToken, query ?? undefined);
}

export interface MailMessageDetail extends Omit<MessageSummary, 'label_ids'> {
  cc?: string | null;
  body?: string | null;
}

export const openMailMessage = (account: ConnectedAccount, messageId: string) =>
  (account.provider === 'microsoft'
    ? api.getMicrosoftMessage(account.account_id, messageId)
    : api.getGmailMessage(account.account_id, messageId)) as Promise<MailMessageDetail>;

export async function fetchThreadMessages(account: ConnectedAccount, threadId: string): Promise<MessageSummary[]> {
  if (account.provider === 'microsoft') {
    const page = await api.listMicrosoftMessagesForConversation(account.account_id, threadId);
    return page?.messages ?? [];
  }
  return api.gmailThreadWireToListMessages(await api.getGmailThread(account.account_id, threadId));
}

// --- mailbox groups and navigation ---

export type MailboxType = 'system' | 'folder' | 'label';

export interface MailboxItem {
  id: string;
  label: string;
  type: MailboxType;
  icon: string;
  providerId: string;
  isSelectable: true;
}

export interface MailboxGroup {
  id: 'system' | 'folders' | 'labels';
  label: 'System' | 'Folders' | 'Labels';
  items: MailboxItem[];
}

export const NAVIGATION = [
  { key: 'inbox', icon: 'inbox', label: 'Inbox', gmail: 'INBOX' },
  { key: 'drafts', icon: 'drafts', label: 'Draft', gmail: 'DRAFT' },
  { key: 'important', icon: 'important', label: 'Important', gmail: 'IMPORTANT' },
  { key: 'sent', icon: 'sent', label: 'Sent', gmail: 'SENT' },
  { key: 'spam', icon: 'spam', label: 'Spam', gmail: 'SPAM' },
  { key: 'trash', icon: 'trash', label: 'Trash', gmail: 'TRASH' },
] as const;

type Slot = (typeof NAVIGATION)[number]['key'];

const byName = (a: MailFolderInfo, b: MailFolderInfo) => (a.name ?? '').localeCompare(b.name ?? '');

function item(f: MailFolderInfo, type: MailboxType, icon: string, label: string, accountId: string): MailboxItem {
  return { id: f.id, label, type, icon, providerId: accountId, isSelectable: true };
}

function groupsOf(system: MailboxItem[], folders: MailboxItem[], labels: MailboxItem[]): MailboxGroup[] {
  const out: MailboxGroup[] = [];
  if (system.length) out.push({ id: 'system', label: 'System', items: system });
  if (folders.length) out.push({ id: 'folders', label: 'Folders', items: folders });
  if (labels.length) out.push({ id: 'labels', label: 'Labels', items: labels });
  return out;
}

function classifyGmail(mailboxes: readonly MailFolderInfo[], accountId: string): MailboxGroup[] {
  const system: MailboxItem[] = [];
  for (const row of NAVIGATION) {
    const found = mailboxes.find((m) => m.id.toUpperCase() === row.gmail);
    if (found) system.push(item(found, 'system', row.icon, row.label, accountId));
  }
  const skipped = new Set<string>([...NAVIGATION.map((r) => r.gmail), 'ARCHIVE']);
  const rest = mailboxes.filter((m) => !skipped.has(m.id.toUpperCase())).sort(byName);
  const folders = rest.filter((m) => m.id.startsWith('CATEGORY_')).map((m) => item(m, 'folder', 'folder', m.name, accountId));
  const labels = rest.filter((m) => !m.id.startsWith('CATEGORY_')).map((m) => item(m, 'label', 'label', m.name, accountId));
  return groupsOf(system, folders, labels);
}

const WELL_KNOWN: Record<string, Slot> = {
  inbox: 'inbox',
  sentitems: 'sent',
  drafts: 'drafts',
  deleteditems: 'trash',
  junkemail: 'spam',
};
const BY_NAME: Record<string, Slot> = {
  inbox: 'inbox',
  drafts: 'drafts',
  'sent items': 'sent',
  sent: 'sent',
  'deleted items': 'trash',
  'junk email': 'spam',
  junk: 'spam',
  important: 'important',
  'important mail': 'important',
};
const HIDDEN_NAMES = new Set(['archive', 'archives', 'conversation history', 'sync issues', 'sync problems', 'msgfolderroot', 'outbox']);

function classifyMicrosoft(mailboxes: readonly MailFolderInfo[], accountId: string): MailboxGroup[] {
  const slots = new Map<Slot, MailFolderInfo>();
  const consumed = new Set<MailFolderInfo>();
  for (const f of mailboxes) {
    const slot = WELL_KNOWN[(f.well_known_name ?? '').trim().toLowerCase()];
    if (!slot) continue;
    consumed.add(f);
    if (!slots.has(slot)) slots.set(slot, f);
  }
  for (const f of mailboxes) {
    if (consumed.has(f)) continue;
    const name = (f.name ?? '').trim().toLowerCase();
    if (HIDDEN_NAMES.has(name) || name.includes('recoverable')) {
      consumed.add(f);
      continue;
    }
    const slot = BY_NAME[name];
    if (!slot) continue;
    consumed.add(f);
    if (!slots.has(slot)) slots.set(slot, f);
  }
  const system: MailboxItem[] = [];
  for (const row of NAVIGATION) {
    const f = slots.get(row.key);
    if (f) system.push(item(f, 'system', row.icon, row.label, accountId));
  }
  const folders = mailboxes
    .filter((f) => !consumed.has(f))
    .sort(byName)
    .map((f) => item(f, 'folder', 'folder', f.name, accountId));
  return groupsOf(system, folders, []);
}

export function classifyMailboxes(
  provider: 'google' | 'microsoft',
  mailboxes: readonly MailFolderInfo[],
  accountId: string,
): MailboxGroup[] {
  return provider === 'microsoft' ? classifyMicrosoft(mailboxes, accountId) : classifyGmail(mailboxes, accountId);
}

export function inboxOfGroups(groups: readonly MailboxGroup[]): string | null {
  return groups.find((g) => g.id === 'system')?.items.find((i) => i.icon === 'inbox')?.id ?? null;
}

export interface NavigationRow {
  key: Slot;
  icon: string;
  label: string;
  item: MailboxItem | null;
  disabled: boolean;
}

// The inbox row without an item stands for the default mailbox, so it is never disabled.
export function buildNavigationRows(systemItems: readonly MailboxItem[], provider?: 'google' | 'microsoft'): NavigationRow[] {
  return NAVIGATION.filter((r) => !(provider === 'microsoft' && r.key === 'important')).map((r) => {
    const found = systemItems.find((i) => i.icon === r.icon) ?? null;
    return { key: r.key, icon: r.icon, label: r.label, item: found, disabled: !found && r.key !== 'inbox' };
  });
}

// --- the folder and label tree ---

export interface MailboxTreeNode {
  children: Map<string, MailboxTreeNode>;
  mailboxes: MailboxItem[];
}

export const labelParts = (label: string) =>
  label
    .split('/')
    .map((p) => p.trim())
    .filter(Boolean);

export function buildMailboxTree(items: readonly MailboxItem[]): MailboxTreeNode {
  const root: MailboxTreeNode = { children: new Map(), mailboxes: [] };
  for (const it of items) {
    let node = root;
    for (const part of labelParts(it.label)) {
      let next = node.children.get(part);
      if (!next) node.children.set(part, (next = { children: new Map(), mailboxes: [] }));
      node = next;
    }
    node.mailboxes.push(it);
  }
  return root;
}

const caseless = (a: string, b: string) => a.toLowerCase().localeCompare(b.toLowerCase());

export function mailboxTreeLevel(node: MailboxTreeNode): { folderSegments: string[]; emailItems: MailboxItem[] } {
  const folderSegments = [...node.children.entries()]
    .filter(([, child]) => child.children.size > 0)
    .map(([name]) => name)
    .sort(caseless);
  const emailItems = [...[...node.children.values()].flatMap((c) => c.mailboxes), ...node.mailboxes].sort((a, b) =>
    caseless(a.label, b.label),
  );
  return { folderSegments, emailItems };
}

export function mailboxTreeNodeAt(root: MailboxTreeNode, path: readonly string[]): MailboxTreeNode | null {
  let node: MailboxTreeNode | undefined = root;
  for (const name of path) {
    node = node.children.get(name);
    if (!node) return null;
  }
  return node;
}

export function mailboxPathExists(items: readonly MailboxItem[], path: readonly string[]): boolean {
  return mailboxTreeNodeAt(buildMailboxTree(items), path) !== null;
}

// --- threads ---

export interface MailThread {
  threadId: string;
  messages: MessageSummary[];
  latestMessage: MessageSummary;
  accountId?: string;
}

export function messageTime(m: Pick<MessageSummary, 'internal_date' | 'date'>): number {
  if (typeof m.internal_date === 'number' && Number.isFinite(m.internal_date)) return m.internal_date;
  const parsed = m.date ? Date.parse(m.date) : NaN;
  return Number.isFinite(parsed) ? parsed : 0;
}

export const threadIdOf = (m: MessageSummary) => m.thread_id || m.id;

function threadsInFirstOrder(messages: readonly MessageSummary[]): MailThread[] {
  const byId = new Map<string, MessageSummary[]>();
  for (const m of messages) {
    const id = threadIdOf(m);
    const list = byId.get(id);
    if (list) list.push(m);
    else byId.set(id, [m]);
  }
  return [...byId.entries()].map(([threadId, list]) => {
    const sorted = [...list].sort((a, b) => messageTime(b) - messageTime(a));
    return { threadId, messages: sorted, latestMessage: sorted[0] };
  });
}

export function groupMessagesIntoThreads(messages: readonly MessageSummary[]): MailThread[] {
  return threadsInFirstOrder(messages).sort((a, b) => messageTime(b.latestMessage) - messageTime(a.latestMessage));
}

export function groupSearchResultsIntoThreads(messages: readonly MessageSummary[]): MailThread[] {
  return threadsInFirstOrder(messages);
}

// A further page appended to the listed messages, without the ones already listed.
export function appendNewMessages(listed: readonly MessageSummary[], page: readonly MessageSummary[]): MessageSummary[] {
  const seen = new Set(listed.map((m) => m.id));
  const out = [...listed];
  for (const m of page) {
    if (seen.has(m.id)) continue;
    seen.add(m.id);
    out.push(m);
  }
  return out;
}

// Merges a page into a bucket keyed by message id; answers whether anything changed.
export function mergeIntoBucket(bucket: Map<string, MessageSummary>, page: readonly MessageSummary[]): boolean {
  let changed = false;
  for (const m of page) {
    if (bucket.get(m.id) !== m) {
      bucket.set(m.id, m);
      changed = true;
    }
  }
  return changed;
}

// --- the last mailbox per account ---

export const LAST_MAILBOX_KEY = 'varnelith_email_last_mailbox_by_account_v1';

function readLastMailboxes(): Record<string, string> {
  try {
    const raw = localStorage.getItem(LAST_MAILBOX_KEY);
    if (!raw) return {};
    const parsed: unknown = JSON.parse(raw);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Record<string, string> = {};
    for (const [k, v] of Object.entries(parsed as Record<string, unknown>)) if (typeof v === 'string' && v) out[k] = v;
    return out;
  } catch {
    return {};
  }
}

export function lastMailboxFor(accountId: string): string | null {
  return readLastMailboxes()[accountId] ?? null;
}

export function rememberLastMailbox(accountId: string, mailboxId: string): void {
  try {
    localStorage.setItem(LAST_MAILBOX_KEY, JSON.stringify({ ...readLastMailboxes(), [accountId]: mailboxId }));
  } catch {
    // a full or closed storage only loses the memory
  }
}

// --- small texts ---

const DAY_MS = 86_400_000;

export function formatMessageDate(m: Pick<MessageSummary, 'internal_date' | 'date'>, now: number = Date.now()): string {
  const t = typeof m.internal_date === 'number' ? m.internal_date : m.date ? Date.parse(m.date) : NaN;
  if (!Number.isFinite(t)) return '';
  const when = new Date(t);
  const days = Math.floor((now - t) / DAY_MS);
  if (days <= 0) return when.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  if (days === 1) return 'Yesterday';
  if (days < 7) return when.toLocaleDateString(undefined, { weekday: 'short' });
  if (days < 365) return when.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
  return when.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
}

const NAMED_ADDRESS = /^(.*?)\s*<([^<>]*)>\s*$/;

export function senderName(from: string | null | undefined): string {
  if (!from) return 'Unknown';
  const named = NAMED_ADDRESS.exec(from.trim());
  if (named) {
    const name = named[1].replace(/["']/g, '').trim();
    if (name) return name;
    return named[2].split('@')[0] || named[2];
  }
  return from.split('@')[0];
}

export function senderAddress(from: string | null | undefined): string {
  if (!from) return '';
  const named = NAMED_ADDRESS.exec(from.trim());
  return (named ? named[2] : from).trim().toLowerCase();
}

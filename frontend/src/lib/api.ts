// One function per command. Argument keys are camelCase exactly as the core reads them; a key
// left undefined is left out of the message (the core sees it as missing), null is sent as null.
import { invokeCommand } from './invoke';
import type {
  ConnectedAccount,
  DirectoryTreeEntry,
  DriveFileInfo,
  FileEntry,
  GlobalSettings,
  GmailThread,
  GoogleTokens,
  LibraryDetection,
  LlmContextExportResult,
  LlmContextShape,
  MailFolderInfo,
  MessagePage,
  MessageSummary,
  PathTypeInfo,
  ProjectMetadata,
  ProjectShortcut,
  ProjectSummary,
  SelectionPreviewCount,
  SummaryScanResult,
} from './types';

export const EXPORT_CONTEXT_USER_CANCELLED_MESSAGE = 'Export cancelled by user.';

// --- projects and settings ---

export const listProjects = () => invokeCommand<ProjectMetadata[]>('list_projects');

export function createProject(name?: string, root?: { path: string; type: string }) {
  return invokeCommand<ProjectMetadata>('create_project', { name, rootPath: root?.path, rootType: root?.type });
}

export const loadProject = (projectId: string) => invokeCommand<ProjectMetadata>('load_project', { projectId });
export const loadProjectSummary = (projectId: string) =>
  invokeCommand<ProjectSummary>('load_project_summary', { projectId });
export const updateProject = (projectId: string, updates: Partial<ProjectMetadata>) =>
  invokeCommand<ProjectMetadata>('update_project', { projectId, updates });
export const deleteProject = (projectId: string) => invokeCommand<unknown>('delete_project', { projectId });
export const deleteAllProjects = () => invokeCommand<unknown>('delete_all_projects');
export const getLastProjectId = () => invokeCommand<string | null>('get_last_project_id');
export const saveLastProjectId = (projectId: string) => invokeCommand<unknown>('save_last_project_id', { projectId });
export const getGlobalShortcuts = () => invokeCommand<ProjectShortcut[]>('get_global_shortcuts');
export const setGlobalShortcuts = (list: ProjectShortcut[]) =>
  invokeCommand<ProjectShortcut[]>('set_global_shortcuts', { list });
export const getSettings = () => invokeCommand<GlobalSettings>('get_settings');
export const updateSettings = (newSettings: GlobalSettings) =>
  invokeCommand<unknown>('update_settings', { newSettings });
export const getAppVersion = () => invokeCommand<string>('get_app_version');

// --- the pack build and export ---

export function varnelithProject(projectId: string, enableSummaries?: boolean, forceFull?: boolean) {
  return invokeCommand<unknown>('varnelith_project', {
    projectId,
    enableSummaries: enableSummaries ?? false,
    forceFull,
  });
}

export const varnelithSummaryScan = (projectId: string) =>
  invokeCommand<SummaryScanResult>('varnelith_summary_scan', { projectId });

export function summaryScanEngineItemTotal(scan: SummaryScanResult): number {
  return scan.total_items_to_convert + (scan.cloud_file_items ?? 0);
}

export const exportLLMContext = (projectId: string, savePath: string) =>
  invokeCommand<LlmContextExportResult>('export_llm_context', { projectId, savePath });
export const exportLlmContextShape = (projectId: string) =>
  invokeCommand<LlmContextShape>('export_llm_context_shape', { projectId });
export const revealExportInFinder = (primaryOutputPath: string) =>
  invokeCommand<unknown>('reveal_export_in_finder', { primaryOutputPath });

// --- local sources ---

export const readDirectoryTree = (rootPath: string) =>
  invokeCommand<DirectoryTreeEntry>('read_directory_tree', { rootPath });
export const countDirectorySelectionPreview = (rootPath: string, convertMarkdownSources: boolean) =>
  invokeCommand<SelectionPreviewCount>('count_directory_selection_preview', { rootPath, convertMarkdownSources });
export const checkPathTypes = (paths: string[]) => invokeCommand<PathTypeInfo[]>('check_path_types', { paths });
export const listDirectoryContents = (dirPath: string, showHidden: boolean) =>
  invokeCommand<FileEntry[]>('list_directory_contents', { dirPath, showHidden });
export const getHomeDirectory = () => invokeCommand<string>('get_home_directory');
// Asks the running build to stop; it ends with a cancellation at its next check.
export const cancelVarnelith = () => invokeCommand<unknown>('cancel_varnelith', {});

export const checkForNewFilesInDirectories = (projectId: string) =>
  invokeCommand<boolean>('check_for_new_files_in_directories', { projectId });

// --- accounts and sign-in ---

export const initiateGoogleOAuth = () => invokeCommand<string>('initiate_google_oauth');
export const consumeGoogleOauthPkceVerifier = (state: string) =>
  invokeCommand<string>('consume_google_oauth_pkce_verifier', { state });
export const storeGoogleOauthTokens = (tokens: GoogleTokens) =>
  invokeCommand<ConnectedAccount>('store_google_oauth_tokens', {
    accessToken: tokens.accessToken,
    refreshToken: tokens.refreshToken,
    expiresIn: tokens.expiresIn,
    scope: tokens.scope,
  });
export const initiateMicrosoftOAuth = (promptConsent?: boolean) =>
  invokeCommand<string>('initiate_microsoft_oauth', { promptConsent: promptConsent ?? false });
export const handleMicrosoftOAuthCallback = (code: string, state: string) =>
  invokeCommand<ConnectedAccount>('handle_microsoft_oauth_callback', { code, state });
export const getConnectedAccounts = (sessionToken?: string | null) =>
  invokeCommand<ConnectedAccount[]>('get_connected_accounts', { sessionToken: sessionToken ?? null });
export const disconnectGoogleAccount = (accountId: string) =>
  invokeCommand<unknown>('disconnect_google_account', { accountId });
export const disconnectMicrosoftAccount = (accountId: string) =>
  invokeCommand<unknown>('disconnect_microsoft_account', { accountId });
export const ensureSupabaseOauthListener = () => invokeCommand<unknown>('ensure_supabase_oauth_listener');
export const openUrl = (url: string) => invokeCommand<unknown>('open_url', { url });

// --- mail and cloud files ---

export const listMicrosoftMailFolders = (accountId: string) =>
  invokeCommand<MailFolderInfo[]>('list_microsoft_mail_folders', { accountId });
export const getMicrosoftInboxFolder = (accountId: string) =>
  invokeCommand<MailFolderInfo>('get_microsoft_inbox_folder', { accountId });
export const listMicrosoftMessages = (accountId: string, folderId: string, pageToken?: string | null) =>
  invokeCommand<MessagePage>('list_microsoft_messages', { accountId, folderId, pageToken });
export const searchMicrosoftMessages = (
  accountId: string,
  folderId: string,
  searchQuery?: string | null,
  pageToken?: string | null,
) =>
  invokeCommand<MessagePage>('search_microsoft_messages', {
    accountId,
    folderId,
    searchQuery,
    pageToken: pageToken ?? null,
  });
export const getMicrosoftMessage = (accountId: string, messageId: string) =>
  invokeCommand<unknown>('get_microsoft_message', { accountId, messageId });
export const listGmailLabels = (accountId: string) =>
  invokeCommand<MailFolderInfo[]>('list_gmail_labels', { accountId });
export const listGmailMessages = (
  accountId: string,
  label?: string | null,
  pageToken?: string | null,
  query?: string | null,
  omitLabelScoping?: boolean,
) =>
  invokeCommand<MessagePage>('list_gmail_messages', {
    accountId,
    label,
    pageToken,
    query,
    omitLabelScoping: omitLabelScoping ?? false,
  });
export const getGmailMessage = (accountId: string, messageId: string) =>
  invokeCommand<unknown>('get_gmail_message', { accountId, messageId });
export const getGmailThread = (accountId: string, threadId: string) =>
  invokeCommand<GmailThread>('get_gmail_thread', { accountId, threadId });
export const listMicrosoftMessagesForConversation = (accountId: string, conversationId: string) =>
  invokeCommand<MessagePage>('list_microsoft_messages_for_conversation', { accountId, conversationId });
export const listDriveFiles = (accountId: string, folderId?: string | null, query?: string | null, pageToken?: string | null) =>
  invokeCommand<{ files: DriveFileInfo[]; next_page_token?: string | null; omitted_count?: number }>('list_drive_files', {
    accountId,
    folderId,
    query,
    pageToken,
  });
export const listMicrosoftDriveChildren = (accountId: string, folderId?: string | null, pageToken?: string | null) =>
  invokeCommand<{ files: DriveFileInfo[]; next_page_token?: string | null }>('list_microsoft_drive_children', {
    accountId,
    folderId,
    pageToken,
  });
export const listMicrosoftOnenotePagesFlat = (accountId: string, pageToken?: string | null) =>
  invokeCommand<{ pages: { id: string; title?: string; display_label: string }[]; next_page_token?: string | null }>(
    'list_microsoft_onenote_pages_flat',
    { accountId, pageToken: pageToken ?? null },
  );

// A Gmail thread's messages in the shape of listed messages, so that the mail view can show it
// like an Outlook conversation. Absent and null values are left out; labels are never carried.
export function gmailThreadWireToListMessages(thread: GmailThread): MessageSummary[] {
  return (thread.messages ?? []).map((m) => {
    const item: Record<string, unknown> = { id: m.id };
    for (const key of ['thread_id', 'snippet', 'subject', 'from', 'to', 'date', 'internal_date'] as const) {
      const v = m[key];
      if (v !== null && v !== undefined) item[key] = v;
    }
    item.label_ids = [];
    item.attachments = (m.attachments ?? []).map((a) => {
      const out: Record<string, unknown> = {};
      if (a.id !== null && a.id !== undefined) out.id = a.id;
      out.filename = a.filename;
      out.mime_type = a.mime_type;
      if (a.size !== null && a.size !== undefined) out.size = a.size;
      return out;
    });
    return item as unknown as MessageSummary;
  });
}

// --- knowledge ---

export const listOnlineSources = (projectId: string) => invokeCommand<unknown[]>('list_online_sources', { projectId });
export const upsertOnlineSource = (projectId: string, url: string) =>
  invokeCommand<{ id: string }>('upsert_online_source', { projectId, url });
export const refreshOnlineSourceMetadata = (projectId: string, sourceId: string) =>
  invokeCommand<unknown>('refresh_online_source_metadata', { projectId, sourceId });
export const detectCalibreLibrary = () => invokeCommand<LibraryDetection>('detect_calibre_library');
export const listCalibreBooks = (projectId: string) => invokeCommand<unknown[]>('list_calibre_books', { projectId });
export const detectAdeLibrary = () => invokeCommand<LibraryDetection>('detect_ade_library');
export const listEpubBooks = (projectId: string) => invokeCommand<unknown[]>('list_epub_books', { projectId });
export const listEpubOverrides = (projectId: string) => invokeCommand<unknown[]>('list_epub_overrides', { projectId });
export const setEpubOverride = (projectId: string, epubUri: string, overrideFilePath: string) =>
  invokeCommand<unknown>('set_epub_override', { projectId, epubUri, overrideFilePath });
export const clearEpubOverride = (projectId: string, epubUri: string) =>
  invokeCommand<unknown>('clear_epub_override', { projectId, epubUri });

// Whether a local AI engine answers, for the summaries the build would make with it.
export const detectOllama = () => invokeCommand<boolean>('detect_ollama');

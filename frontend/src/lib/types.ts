// The core's records as the front end reads them (keys exactly as the core writes them).

export interface ProjectSummary {
  project_id: string;
  project_name: string;
  project_source_type?: string;
  project_root_path?: string | null;
  project_root_type?: string | null;
  project_status?: string;
  internal_folder_name?: string;
  created_at?: string;
  updated_at?: string;
  selected_paths: string[];
  excluded_paths?: string[];
  custom_instructions?: string;
  custom_labels?: Record<string, string>;
  engine_version?: string;
  last_processed_at?: string | null;
  varnelith_status?: string;
  last_output_path?: string | null;
  last_synced_paths?: string[];
}

export interface ProjectMetadata extends ProjectSummary {
  checksums?: Record<string, string>;
  file_sizes?: Record<string, number>;
  file_modified_timestamps?: Record<string, number>;
  text_extractable?: Record<string, boolean>;
  output_filenames?: Record<string, string>;
  combined_outputs_info?: unknown;
  anonymization_enabled?: boolean;
  convert_markdown_sources?: boolean;
  export_with_provenance?: boolean;
  last_export_at?: string;
  last_export_snapshot_json?: string;
}

export interface ProjectShortcut {
  id: string;
  path: string;
  type: 'local' | 'drive';
  label: string;
}

export interface GlobalSettings {
  theme?: string;
  process_summary_for_each_document?: boolean;
  [key: string]: unknown;
}

export interface SummaryScanResult {
  supported_files: number;
  unsupported_files: number;
  unsupported_sample?: unknown[];
  total_items_to_convert: number;
  knowledge_count: number;
  cloud_file_items?: number;
  max_allowed_files?: number;
  email_thread_count: number;
  email_message_count?: number;
  export_freshness?: ExportFreshness | null;
  // The part of unsupported_files left out by the project's exclusions.
  excluded_files?: number;
  // Folders of the program's own packs inside the selection, which a build never takes in.
  skipped_pack_folders?: string[];
}

export interface ExportFreshness {
  computed?: boolean;
  has_baseline?: boolean;
  modified_files?: number;
  new_files?: number;
  new_emails?: number;
  [key: string]: unknown;
}

export interface DirectoryTreeEntry {
  path: string;
  name: string;
  is_file?: boolean;
  is_dir?: boolean;
  modified?: number | null;
  children?: DirectoryTreeEntry[];
}

export interface FileEntry {
  path: string;
  name: string;
  is_file: boolean;
  is_dir: boolean;
  modified?: number | null;
  extension?: string | null;
}

export interface PathTypeInfo {
  path: string;
  is_file: boolean;
  is_dir: boolean;
}

export interface SelectionPreviewCount {
  supported_count: number;
  supported_truncated: boolean;
  entries_visited?: number;
  visit_budget_truncated?: boolean;
  warn_threshold: number;
}

export interface ConnectedAccount {
  account_id: string;
  email: string;
  provider: 'google' | 'microsoft';
  connected_at?: string;
  scopes?: string[];
  microsoft_onenote_ready?: boolean;
  // Kept, but must be signed in again; the reason says why.
  needs_reconnect?: boolean;
  reconnect_reason?: string;
}

export interface MailFolderInfo {
  id: string;
  name: string;
  well_known_name?: string | null;
}

export interface AttachmentInfo {
  id?: string | null;
  filename: string;
  mime_type: string;
  size?: number | null;
}

// The header fields that listed and threaded messages share.
interface MessageHeaderFields {
  id: string;
  thread_id?: string | null;
  snippet?: string | null;
  subject?: string | null;
  from?: string | null;
  to?: string | null;
  date?: string | null;
  internal_date?: number | null;
}

export interface MessageSummary extends MessageHeaderFields {
  label_ids: string[];
  attachments: AttachmentInfo[];
}

export interface MessagePage {
  messages: MessageSummary[];
  next_page_token?: string | null;
  // Some listed messages could not be loaded (the service refused them).
  incomplete?: boolean;
}

export interface GmailThreadMessage extends MessageHeaderFields {
  label_ids?: string[];
  attachments?: AttachmentInfo[];
}

export interface GmailThread {
  thread_id: string;
  messages: GmailThreadMessage[];
}

export interface DriveFileInfo {
  id: string;
  name: string;
  mime_type: string;
  size?: number | null;
  modified_time?: string | null;
  parents?: string[];
  web_view_link?: string | null;
  icon_link?: string | null;
  thumbnail_link?: string | null;
}

export interface LlmContextExportResult {
  export_dir: string;
  primary_output_path: string;
}

export interface LlmContextShape {
  part_count: number;
  uses_nav_layout?: boolean;
  // The folder name the export will write, made safe from the project name.
  folder_name?: string;
}

export interface LibraryDetection {
  available: boolean;
  library_path: string | null;
  library_fingerprint: string | null;
  error: string | null;
}

export interface GoogleTokens {
  accessToken: string;
  refreshToken: string;
  expiresIn: number;
  scope: string;
}

// What the output panel shows, derived from the stores and the summary scan: the selection
// comparison, the summary lines, the export freshness line and the progress of a build.
import { classifySourceDomain, normalizeSourcePath } from '../lib/paths';
import type { ExportFreshness, SummaryScanResult } from '../lib/types';
import type { VarnelithProgress } from '../stores/uiStore';

const compareForm = (p: string) => normalizeSourcePath(p).replace(/\/+$/, '').toLowerCase();

// Unchanged when both lists hold the same entries up to separators, trailing slashes and case;
// new files in a selected folder always count as a change.
export function selectionUnchanged(selected: readonly string[], synced: readonly string[], newFiles: boolean): boolean {
  if (newFiles) return false;
  if (selected.length !== synced.length) return false;
  const known = new Set(synced.map(compareForm));
  return selected.map(compareForm).every((p) => known.has(p));
}

export const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function summaryLines(r: SummaryScanResult): string[] {
  const lines: string[] = [];
  const files = r.supported_files + (r.cloud_file_items ?? 0);
  if (files > 0) lines.push(counted(files, 'file', 'files'));
  if (r.email_thread_count > 0) {
    const messages = r.email_message_count ?? 0;
    let line = counted(r.email_thread_count, 'email thread', 'email threads');
    if (messages > 0) line += ` (${counted(messages, 'email', 'emails')})`;
    lines.push(line);
  }
  if (r.knowledge_count > 0) lines.push(counted(r.knowledge_count, 'knowledge source', 'knowledge sources'));
  return lines;
}

export function exportFreshnessLine(f: ExportFreshness | null | undefined): string | null {
  if (!f || !f.computed || !f.has_baseline) return null;
  const parts: string[] = [];
  const n = (v: unknown) => (typeof v === 'number' ? v : 0);
  if (n(f.modified_files) > 0) parts.push(counted(n(f.modified_files), 'file modified', 'files modified'));
  if (n(f.new_files) > 0) parts.push(counted(n(f.new_files), 'new file', 'new files'));
  if (n(f.new_emails) > 0) parts.push(counted(n(f.new_emails), 'new email', 'new emails'));
  if (parts.length === 0) return null;
  const joined =
    parts.length === 1 ? parts[0] : parts.length === 2 ? parts.join(' and ') : `${parts.slice(0, -1).join(', ')}, and ${parts.at(-1)}`;
  return `${joined} since last export`;
}

export function unsupportedNote(count: number): string {
  if (count <= 0) return '';
  return `${counted(count, 'item', 'items')} not supported for conversion (file format).`;
}

// Items the user unticked or excluded are left out by choice, not for their format.
export function excludedNote(count: number): string {
  if (count <= 0) return '';
  return `${counted(count, 'item', 'items')} excluded from the selection.`;
}

// The program's own packs (its library folder, or a folder holding a pack) are never converted.
export function packFolderNote(folders: readonly string[] | undefined): string {
  const n = folders?.length ?? 0;
  if (n === 0) return '';
  const shown = n === 1 ? `${folders![0]} is` : `${counted(n, 'folder', 'folders')} are`;
  return `${shown} left out: Varnelith's own packs are never converted.`;
}

// Counted once per selection list: the output panel asks on every render, and classifying each of
// the 5,001 paths of a ticked folder of 5,000 files took tens of milliseconds each time.
const nonIgnoredCounts = new WeakMap<readonly string[], number>();
export function nonIgnoredCount(paths: readonly string[]): number {
  let n = nonIgnoredCounts.get(paths);
  if (n === undefined) {
    n = paths.filter((p) => classifySourceDomain(p).domain !== 'ignored').length;
    nonIgnoredCounts.set(paths, n);
  }
  return n;
}

export interface Summary {
  conversionLines: string[];
  totalItemsDetected: number;
  unsupportedFilesCount: number;
  excludedCount: number;
  packFolders: string[];
  isLoading: boolean;
  exportFreshnessLine: string | null;
}

export function buildSummary(input: {
  selectedPaths: readonly string[];
  scan: SummaryScanResult | null;
  scanLoading: boolean;
  scanError: string | null;
}): Summary {
  const { selectedPaths, scan, scanLoading, scanError } = input;
  if (selectedPaths.length === 0) {
    return { conversionLines: [], totalItemsDetected: 0, unsupportedFilesCount: 0, excludedCount: 0, packFolders: [], isLoading: false, exportFreshnessLine: null };
  }
  const nonIgnored = nonIgnoredCount(selectedPaths);
  if (scanError !== null) {
    return {
      conversionLines: [`Selection summary failed: ${scanError}`],
      totalItemsDetected: nonIgnored,
      unsupportedFilesCount: 0,
      excludedCount: 0,
      packFolders: [],
      isLoading: false,
      exportFreshnessLine: null,
    };
  }
  if (!scan) {
    return {
      conversionLines: [scanLoading ? 'Scanning selected context…' : 'Could not load selection summary'],
      totalItemsDetected: nonIgnored,
      unsupportedFilesCount: 0,
      excludedCount: 0,
      packFolders: [],
      isLoading: scanLoading,
      exportFreshnessLine: null,
    };
  }
  const excluded = Math.min(scan.unsupported_files, Math.max(0, scan.excluded_files ?? 0));
  return {
    conversionLines: summaryLines(scan),
    totalItemsDetected: scan.total_items_to_convert + (scan.cloud_file_items ?? 0),
    unsupportedFilesCount: Math.max(0, scan.unsupported_files - excluded),
    excludedCount: excluded,
    packFolders: scan.skipped_pack_folders ?? [],
    isLoading: false,
    exportFreshnessLine: exportFreshnessLine(scan.export_freshness),
  };
}

const STAGE_TEXTS: Record<string, string> = {
  initializing: 'Initializing conversion',
  scanning: 'Scanning selections',
  detecting_changes: 'Identifying changed files',
  extracting_text: 'Extracting text from documents',
  cleaning: 'Cleaning and normalizing content',
  generating_markdown: 'Generating Markdown',
  writing_output: 'Writing output files',
  finalizing: 'Finalizing context package',
  complete: 'Conversion complete',
};

export interface Progress {
  stageText: string;
  percent: number;
  // How far the bar may creep before the next event (see buildProgress).
  ceiling: number;
  // "report.pdf — 3 of 10" while items are processed, else empty.
  itemLine: string;
  isIndeterminate: boolean;
}

export function buildProgress(record: VarnelithProgress | null, processing: boolean): Progress {
  const raw = record && typeof record.percent === 'number' && Number.isFinite(record.percent) ? record.percent : 0;
  const percent = Math.min(100, Math.max(0, raw));
  const counts = !!record && record.currentFileIndex > 0 && record.totalFiles > 0;
  const message = record?.stageMessage ?? '';
  let stageText: string;
  if (message.trim() !== '') stageText = message;
  else if (!record?.stage) stageText = 'Preparing conversion…';
  else stageText = STAGE_TEXTS[record.stage] ?? 'Processing files…';
  const ceiling = Math.max(percent, record?.steady?.ceiling ?? 0);
  const itemLine = counts && record.stage === 'processing' ? itemText(record) : '';
  return { stageText, percent, ceiling, itemLine, isIndeterminate: processing && percent <= 0 && !counts };
}

function itemText(record: VarnelithProgress): string {
  const place = `${Math.min(record.currentFileIndex, record.totalFiles)} of ${record.totalFiles}`;
  const name = record.currentFileName.trim();
  return name ? `${name} — ${place}` : place;
}

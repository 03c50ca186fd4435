import { describe, expect, it, vi } from 'vitest';
import { freshProgress } from '../stores/uiStore';
import {
  buildProgress,
  buildSummary,
  excludedNote,
  exportFreshnessLine,
  packFolderNote,
  selectionUnchanged,
  summaryLines,
  unsupportedNote,
} from './downloadModel';

vi.mock('@sentry/browser', () => ({ init: vi.fn(), setTag: vi.fn(), captureException: vi.fn() }));

const scan = (over: Record<string, unknown> = {}) => ({
  supported_files: 0,
  unsupported_files: 0,
  total_items_to_convert: 0,
  knowledge_count: 0,
  email_thread_count: 0,
  ...over,
});

describe('the selection comparison', () => {
  it.each<[string[], string[], boolean, boolean]>([
    [['C:\\Work\\A\\'], ['c:/work/a'], false, true],
    [['/home/Me//docs/'], ['/home/me/docs'], false, true],
    [['/a', '/b'], ['/b', '/a'], false, true],
    [['/a'], ['/a'], true, false],
    [['/a', '/b'], ['/a'], false, false],
    [['/a'], ['/b'], false, false],
    [['cloud://google/Acc//F'], ['cloud://google/acc/f'], false, true],
  ])('%j against %j (new files %s) is unchanged: %s', (selected, synced, flag, unchanged) => {
    expect(selectionUnchanged(selected, synced, flag)).toBe(unchanged);
  });
});

describe('the summary', () => {
  it('1 file, 2 threads with 3 messages and no knowledge give two lines', () => {
    expect(summaryLines(scan({ supported_files: 1, email_thread_count: 2, email_message_count: 3 }))).toEqual([
      '1 file',
      '2 email threads (3 emails)',
    ]);
  });

  it('counts cloud files with the files and knowledge in its own line', () => {
    expect(summaryLines(scan({ supported_files: 2, cloud_file_items: 3, email_thread_count: 1, knowledge_count: 1 }))).toEqual([
      '5 files',
      '1 email thread',
      '1 knowledge source',
    ]);
  });

  it.each<[Record<string, unknown>, string | null]>([
    [{ computed: true, has_baseline: true, modified_files: 2, new_emails: 1 }, '2 files modified and 1 new email since last export'],
    [{ computed: true, has_baseline: true, modified_files: 1, new_files: 2, new_emails: 3 }, '1 file modified, 2 new files, and 3 new emails since last export'],
    [{ computed: true, has_baseline: true, new_files: 1 }, '1 new file since last export'],
    [{ computed: true, has_baseline: false, new_files: 1 }, null],
    [{ computed: false, has_baseline: true, new_files: 1 }, null],
    [{ computed: true, has_baseline: true }, null],
  ])('freshness %j reads %j', (f, line) => {
    expect(exportFreshnessLine(f)).toBe(line);
  });

  it.each<[number, string]>([
    [0, ''],
    [1, '1 item not supported for conversion (file format).'],
    [3, '3 items not supported for conversion (file format).'],
  ])('the unsupported note of %i', (n, text) => {
    expect(unsupportedNote(n)).toBe(text);
  });

  it.each<[number, string]>([
    [0, ''],
    [1, '1 item excluded from the selection.'],
  ])('the excluded note of %i', (n, text) => {
    expect(excludedNote(n)).toBe(text);
  });

  it('follows the scan: none, loading, failed, answered', () => {
    const selectedPaths = ['/a', 'ftp://x/y', 'email-thread://google/acc/t1'];
    expect(buildSummary({ selectedPaths: [], scan: null, scanLoading: false, scanError: null })).toMatchObject({
      conversionLines: [],
      totalItemsDetected: 0,
    });
    expect(buildSummary({ selectedPaths, scan: null, scanLoading: true, scanError: null })).toMatchObject({
      conversionLines: ['Scanning selected context…'],
      totalItemsDetected: 2,
      isLoading: true,
    });
    expect(buildSummary({ selectedPaths, scan: null, scanLoading: false, scanError: null }).conversionLines).toEqual([
      'Could not load selection summary',
    ]);
    expect(buildSummary({ selectedPaths, scan: null, scanLoading: false, scanError: 'gone' })).toMatchObject({
      conversionLines: ['Selection summary failed: gone'],
      totalItemsDetected: 2,
      isLoading: false,
    });
    expect(
      buildSummary({
        selectedPaths,
        scan: scan({ supported_files: 4, total_items_to_convert: 5, cloud_file_items: 2, unsupported_files: 1 }),
        scanLoading: true,
        scanError: null,
      }),
    ).toMatchObject({ totalItemsDetected: 7, unsupportedFilesCount: 1, isLoading: false });
  });

  it.each<[number, number | undefined, number, number]>([
    [1, 1, 0, 1],
    [3, 1, 2, 1],
    [2, undefined, 2, 0],
    [1, 5, 0, 1],
  ])('of %i skipped items with %j excluded, %i are unsupported and %i excluded', (skipped, excluded, unsupported, apart) => {
    const s = buildSummary({
      selectedPaths: ['/a'],
      scan: scan({ supported_files: 1, total_items_to_convert: 1, unsupported_files: skipped, excluded_files: excluded }),
      scanLoading: false,
      scanError: null,
    });
    expect([s.unsupportedFilesCount, s.excludedCount]).toEqual([unsupported, apart]);
  });

  it('tells which folders of the program\'s own packs the selection leaves out', () => {
    const s = buildSummary({
      selectedPaths: ['/home/me/Documents'],
      scan: scan({ supported_files: 1, total_items_to_convert: 1, skipped_pack_folders: ['/home/me/Documents/Varnelith Library'] }),
      scanLoading: false,
      scanError: null,
    });
    expect(packFolderNote(s.packFolders)).toBe(
      "/home/me/Documents/Varnelith Library is left out: Varnelith's own packs are never converted.",
    );
    expect(packFolderNote(['/a', '/b'])).toBe("2 folders are left out: Varnelith's own packs are never converted.");
    expect(packFolderNote([])).toBe('');
    expect(packFolderNote(undefined)).toBe('');
  });
});

describe('the progress', () => {
  const record = (over: Record<string, unknown>) => ({ ...freshProgress(), isProcessing: true, ...over });
  it.each<[Record<string, unknown>, { stageText: string; percent: number; isIndeterminate: boolean }]>([
    [{ percent: 150 }, { stageText: 'Preparing conversion…', percent: 100, isIndeterminate: false }],
    [{ percent: 0 }, { stageText: 'Preparing conversion…', percent: 0, isIndeterminate: true }],
    [{ percent: 0, currentFileIndex: 1, totalFiles: 4 }, { stageText: 'Preparing conversion…', percent: 0, isIndeterminate: false }],
    [{ percent: 40, stage: 'scanning', stageMessage: '  ' }, { stageText: 'Scanning selections', percent: 40, isIndeterminate: false }],
    [{ percent: 40, stage: 'checking', stageMessage: 'Checking for changes' }, { stageText: 'Checking for changes', percent: 40, isIndeterminate: false }],
    [{ percent: 40, stage: 'weird' }, { stageText: 'Processing files…', percent: 40, isIndeterminate: false }],
  ])('%j', (over, expected) => {
    expect(buildProgress(record(over), true)).toMatchObject(expected);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ stage: 'processing', currentFileIndex: 3, totalFiles: 10, currentFileName: 'report.pdf' }, 'report.pdf — 3 of 10'],
    [{ stage: 'processing', currentFileIndex: 3, totalFiles: 10, currentFileName: ' ' }, '3 of 10'],
    [{ stage: 'processing', currentFileIndex: 12, totalFiles: 10, currentFileName: 'a.txt' }, 'a.txt — 10 of 10'],
    [{ stage: 'combining', currentFileIndex: 10, totalFiles: 10, currentFileName: 'a.txt' }, ''],
  ])('the item line of %j is %j', (over, line) => {
    expect(buildProgress(record(over), true).itemLine).toBe(line);
  });
});

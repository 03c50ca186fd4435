// The icon set: SVG markup held in the program, found by file name. Each stem is drawn once;
// its colour variants are the same drawing in the variant's colour, and only the files listed
// here exist (the resolution in `Icon` depends on which ones do).

export const iconSizes = { iconSm: '16px', iconMd: '24px', iconLoading: '14px' } as const;

export const iconStems = {
  email: 'email',
  folder: 'folder',
  settings: 'settings',
  flag: 'flag',
  add: 'plus-sm',
  addLarge: 'plus-lg',
  back: 'chevron-left-sm',
  dropdown: 'chevron-down-sm',
  more: 'more',
  close: 'close',
  loading: 'loading',
  document: 'document',
  ebook: 'ebook',
  alert: 'alert',
  relink: 'relink',
  varnelithMark: 'varnelith-mark',
  online: 'online',
  account: 'cloud-account',
  drafts: 'drafts',
  sent: 'sent',
  trash: 'trash',
  trashSalmon: 'trash-salmon',
  home: 'home',
  label: 'label',
  archive: 'archive',
  star: 'star',
  spam: 'spam',
  arrowLongLeft: 'arrow-long-left',
  caretGroupList: 'caret-group-list',
  search: 'search',
  sidePanelOpen: 'side-panel-open',
  varnelithMarkWhite: 'varnelith-mark-white',
} as const;

export type IconName = keyof typeof iconStems;

const COLOURS: Record<string, string> = {
  plain: '#3f3f46',
  gray: '#71717a',
  'gray-1': '#a1a1aa',
  purple: '#4a37b2',
  white: '#ffffff',
  salmon: '#f0746b',
};

// Drawings on a 24 × 24 grid; "C" stands for the colour of the file.
const stroke = (d: string) => `<path d="${d}" fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>`;
const DRAWINGS: Record<string, string> = {
  email: stroke('M3 6h18v12H3z') + stroke('M3 7l9 6 9-6'),
  folder: stroke('M3 6.5h6l2 2h10v9.5H3z'),
  settings: `<circle cx="12" cy="12" r="3.2" fill="none" stroke="C" stroke-width="1.8"/>` + stroke('M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1'),
  flag: stroke('M5 21V4M5 4h12l-2.5 4L17 12H5'),
  'plus-sm': stroke('M12 7v10M7 12h10'),
  'plus-lg': stroke('M12 4v16M4 12h16'),
  'chevron-left-sm': stroke('M14 7l-5 5 5 5'),
  'chevron-down-sm': stroke('M7 10l5 5 5-5'),
  more: `<circle cx="6" cy="12" r="1.6" fill="C"/><circle cx="12" cy="12" r="1.6" fill="C"/><circle cx="18" cy="12" r="1.6" fill="C"/>`,
  close: stroke('M6 6l12 12M18 6L6 18'),
  loading: stroke('M12 3a9 9 0 1 0 9 9'),
  document: stroke('M6 3h8l4 4v14H6z') + stroke('M14 3v4h4M9 12h6M9 16h6'),
  ebook: stroke('M4 5h6a2 2 0 0 1 2 2v13a2 2 0 0 0-2-2H4zM20 5h-6a2 2 0 0 0-2 2v13a2 2 0 0 1 2-2h6z'),
  alert: stroke('M12 3l10 18H2z') + stroke('M12 10v5M12 18v.01'),
  relink: stroke('M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1'),
  online: `<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="1.8"/>` + stroke('M3 12h18M12 3c3 3.5 3 14.5 0 18M12 3c-3 3.5-3 14.5 0 18'),
  'cloud-account': stroke('M7 18a4 4 0 0 1 0-8 5 5 0 0 1 9.6-1.5A4 4 0 0 1 17 18z'),
  drafts: stroke('M4 20h4L19 9l-4-4L4 16z') + stroke('M13 7l4 4'),
  sent: stroke('M3 11l18-8-8 18-2-8z'),
  trash: stroke('M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13'),
  home: stroke('M3 11l9-7 9 7v9h-6v-6H9v6H3z'),
  label: stroke('M3 12V4h8l10 10-8 8z') + `<circle cx="7.5" cy="8.5" r="1.4" fill="C"/>`,
  archive: stroke('M3 4h18v4H3zM5 8v12h14V8M10 12h4'),
  star: stroke('M12 3l2.8 5.8 6.2.9-4.5 4.4 1 6.3L12 17.5l-5.5 2.9 1-6.3L3 9.7l6.2-.9z'),
  spam: stroke('M8 3h8l5 5v8l-5 5H8l-5-5V8z') + stroke('M12 8v5M12 16v.01'),
  'arrow-long-left': stroke('M21 12H3M8 7l-5 5 5 5'),
  'caret-group-list': stroke('M4 6l3 3-3 3M10 7h10M10 12h10M10 17h10'),
  search: `<circle cx="10.5" cy="10.5" r="6.5" fill="none" stroke="C" stroke-width="1.8"/>` + stroke('M15.5 15.5L21 21'),
  'side-panel-open': stroke('M3 4h18v16H3zM9 4v16M15 10l-2 2 2 2'),
  image: stroke('M3 5h18v14H3z') + stroke('M3 16l5-5 4 4 3-3 6 6') + `<circle cx="15.5" cy="9" r="1.6" fill="C"/>`,
  mark: `<path d="M4 4h4.2L12 14.6 15.8 4H20l-6.2 16h-3.6z" fill="C"/>`,
};

const svg = (drawing: string, colour: string, viewBox = '0 0 24 24') =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}" width="24" height="24">${drawing.replace(/"C"/g, `"${colour}"`)}</svg>`;

function buildFiles(): Record<string, string> {
  const files: Record<string, string> = {};
  const plainOnly = new Set(['alert', 'side-panel-open']);
  for (const [stem, drawing] of Object.entries(DRAWINGS)) {
    if (stem === 'mark') continue;
    if (stem !== 'email') files[`icon-${stem}.svg`] = svg(drawing, COLOURS.plain);
    if (plainOnly.has(stem)) continue;
    for (const variant of ['gray', 'purple', 'white']) {
      if (stem === 'flag' && variant === 'purple') continue;
      files[`icon-${stem}-${variant}.svg`] = svg(drawing, COLOURS[variant]);
    }
  }
  files['icon-email-gray-1.svg'] = svg(DRAWINGS.email, COLOURS['gray-1']);
  files['icon-trash-salmon.svg'] = svg(DRAWINGS.trash, COLOURS.salmon);
  files['logo-varnelith-mark.svg'] = svg(DRAWINGS.mark, COLOURS.purple);
  files['logo-varnelith-mark-white.svg'] = svg(DRAWINGS.mark, COLOURS.white);
  files['logo-varnelith-full-horizontal.svg'] =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 24" width="120" height="24">${DRAWINGS.mark.replace(/"C"/g, `"${COLOURS.purple}"`)}` +
    `<text x="28" y="18" font-family="sans-serif" font-size="16" fill="${COLOURS.plain}">Varnelith</text></svg>`;
  return files;
}

export const iconFiles: Readonly<Record<string, string>> = buildFiles();

// The file of a name and variant: with a variant, icon-STEM-VARIANT, icon-STEM, logo-STEM-VARIANT,
// logo-STEM; without, icon-STEM then logo-STEM; a variant that finds nothing is tried without.
export function resolveIconFile(
  name: string,
  variant?: string,
  files: Readonly<Record<string, string>> = iconFiles,
): string | undefined {
  const stem = (iconStems as Record<string, string>)[name];
  if (!stem) return undefined;
  const candidates = variant
    ? [`icon-${stem}-${variant}.svg`, `icon-${stem}.svg`, `logo-${stem}-${variant}.svg`, `logo-${stem}.svg`]
    : [`icon-${stem}.svg`, `logo-${stem}.svg`];
  const found = candidates.find((c) => c in files);
  if (found || !variant) return found;
  return resolveIconFile(name, undefined, files);
}

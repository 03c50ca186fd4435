// Whether a newer release has been published: one request per page life to the update
// manifest (a build setting; empty turns the check off).
import { buildSettings } from '../config';

export interface UpdateManifest {
  version: string;
  release_notes: string;
  download_url: string;
}

export interface ParsedVersion {
  major: number;
  minor: number;
  patch: number;
  prerelease: string | null;
}

export function parseVersion(text: string): ParsedVersion | null {
  let t = text.trim();
  if (t.startsWith('v') || t.startsWith('V')) t = t.slice(1);
  const plus = t.indexOf('+');
  if (plus >= 0) t = t.slice(0, plus);
  const dash = t.indexOf('-');
  const core = dash >= 0 ? t.slice(0, dash) : t;
  const pre = dash >= 0 ? t.slice(dash + 1) : '';
  const pieces = core.split('.');
  const number = (piece: string | undefined) => {
    if (piece === undefined) return 0;
    const m = /^\d+/.exec(piece);
    return m ? Number(m[0]) : null;
  };
  const major = number(pieces[0]);
  const minor = number(pieces[1]);
  const patch = number(pieces[2]);
  if (major === null || minor === null || patch === null) return null;
  return { major, minor, patch, prerelease: pre === '' ? null : pre };
}

// Text comparison in which runs of digits compare as numbers and case is ignored.
function comparePrerelease(a: string, b: string): number {
  const split = (s: string) => s.toLowerCase().match(/\d+|\D+/g) ?? [];
  const x = split(a);
  const y = split(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const p = x[i];
    const q = y[i];
    const pn = /^\d/.test(p);
    const qn = /^\d/.test(q);
    if (pn && qn) {
      const d = Number(p) - Number(q);
      if (d !== 0) return Math.sign(d);
    } else if (p !== q) {
      return p < q ? -1 : 1;
    }
  }
  return Math.sign(x.length - y.length);
}

export function compareVersions(a: string, b: string): number {
  const x = parseVersion(a);
  const y = parseVersion(b);
  if (!x || !y) return 0;
  for (const k of ['major', 'minor', 'patch'] as const) {
    if (x[k] !== y[k]) return Math.sign(x[k] - y[k]);
  }
  if (x.prerelease === null && y.prerelease === null) return 0;
  if (x.prerelease === null) return 1;
  if (y.prerelease === null) return -1;
  return comparePrerelease(x.prerelease, y.prerelease);
}

export function manifestOffer(body: unknown, currentVersion: string): UpdateManifest | null {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return null;
  const record = body as Record<string, unknown>;
  const version = typeof record.version === 'string' ? record.version.trim() : '';
  const download = typeof record.download_url === 'string' ? record.download_url.trim() : '';
  if (!version || !download) return null;
  const notes = typeof record.release_notes === 'string' ? record.release_notes : '';
  if (compareVersions(version, currentVersion || '0.0.0') <= 0) return null;
  return { version, release_notes: notes, download_url: download };
}

let check: Promise<UpdateManifest | null> | null = null;

export function checkForUpdate(
  url = buildSettings.updateManifestUrl,
  currentVersion = buildSettings.appVersion,
): Promise<UpdateManifest | null> {
  if (!check) {
    check = (async () => {
      if (!url) return null;
      try {
        const response = await fetch(url, { credentials: 'omit', cache: 'no-store' });
        if (!response.ok) return null;
        return manifestOffer(await response.json(), currentVersion);
      } catch {
        return null;
      }
    })();
  }
  return check;
}

export function resetUpdateCheckForTests(): void {
  check = null;
}

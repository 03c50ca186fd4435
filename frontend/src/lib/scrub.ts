// What leaves the program in error reports and analytics carries no secrets and no personal
// text: tokens and keys, file paths, e-mail addresses and mail subjects are replaced first.
const RULES: [RegExp, string][] = [
  [/\bBearer\s+[A-Za-z0-9._~+/=-]+/gi, 'Bearer [redacted]'],
  [/\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*/g, '[token]'],
  [
    /\b(access_token|refresh_token|id_token|code_verifier|client_secret|token|code|state|apikey|api_key|key|password|sessionToken|accessToken|refreshToken)(["']?\s*[=:]\s*["']?)[^\s&"',;}]+/gi,
    '$1$2[redacted]',
  ],
  [/\b(subject)(\s*[:=]\s*)[^\r\n]*/gi, '$1$2[subject]'],
  [/[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g, '[email]'],
  [/\bfile:\/\/[^\s"'<>]*/gi, '[path]'],
  [/\b[A-Za-z]:[\\/][^\s"'<>|]*/g, '[path]'],
  [/\\\\[^\s\\"'<>]+\\[^\s"'<>]*/g, '[path]'],
  // Two or more segments after a slash that does not follow a scheme or a host.
  [/(^|[\s"'(=[,])\/(?:[^\s/"'<>)]+\/)+[^\s"'<>)]*/g, '$1[path]'],
  [/(^|[\s"'(=[,])~\/[^\s"'<>)]*/g, '$1[path]'],
];

export function scrubText(text: string): string {
  let out = text;
  for (const [pattern, replacement] of RULES) out = out.replace(pattern, replacement);
  return out;
}

// Every string inside a report, to a bounded depth (reports are small trees).
export function scrubDeep<T>(value: T, depth = 0): T {
  if (typeof value === 'string') return scrubText(value) as T;
  if (depth > 12 || value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map((v) => scrubDeep(v, depth + 1)) as T;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) out[k] = scrubDeep(v, depth + 1);
  return out as T;
}

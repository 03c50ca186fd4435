// The core writes a failure the user reads as plain words, then, on a line of its own starting
// "Details:", what a developer needs (variable names and the like). The first part is the
// message; the rest goes in a details line.
const MARK = '\nDetails:';

export function splitDetails(text: string): { message: string; details?: string } {
  const at = text.indexOf(MARK);
  if (at < 0) return { message: text };
  const details = text.slice(at + MARK.length).trim();
  return { message: text.slice(0, at).trim(), ...(details ? { details } : {}) };
}

// Technical detail of a failure (variable names, codes, raw texts), folded under "Details" so the
// plain words come first.
export function Details({ text }: { text: string }) {
  return (
    <details className="vl-details">
      <summary>Details</summary>
      <pre className="vl-modal-details">{text}</pre>
    </details>
  );
}

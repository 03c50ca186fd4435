// What the last build of this project left out: how many items failed, which of them kept the
// document of an earlier build, and the selected paths that were not found, each named with its
// reason. Shown until the next build starts, so a build with failures never looks like a clean one.
import { Details } from '../../components/Details';
import { counted } from '../../flows/downloadModel';
import { commonAncestorFolder, isDescendantPath, trimTrailingSlashes } from '../../lib/paths';
import { splitDetails } from '../../lib/failureDetails';
import { NO_ENGINE_AFTER } from '../../flows/summaryEngine';
import { useProjectStore } from '../../stores/projectStore';
import { useUiStore, type BuildOutcome as Outcome } from '../../stores/uiStore';

const SHOWN_AT_MOST = 50;

export const BUILT_AWAY_TEXT = 'The pack was built while another project was open and has not been exported yet. Download Context exports it.';

// The build ended without a pack while the user was in another project.
function FailedAway({ outcome }: { outcome: Outcome }) {
  const { message, details } = splitDetails(outcome.failure ?? '');
  return (
    <section className="vl-build-outcome" role="status" aria-label="Last build">
      <h3 className="vl-output-heading">The last build did not finish</h3>
      <p className="vl-small">{message}</p>
      {details && <Details text={details} />}
    </section>
  );
}

// The headline: the items not converted at all first, then those kept from an earlier build.
export function outcomeHeadline(o: Pick<Outcome, 'failed' | 'notRefreshed' | 'missingPaths'>): string {
  const fresh = o.failed - o.notRefreshed;
  const parts: string[] = [];
  if (fresh > 0) parts.push(`${counted(fresh, 'item', 'items')} could not be converted`);
  if (o.notRefreshed > 0) parts.push(`${counted(o.notRefreshed, 'item', 'items')} not refreshed`);
  if (o.missingPaths.length > 0) parts.push(`${counted(o.missingPaths.length, 'selected path', 'selected paths')} not found`);
  return parts.join('; ');
}

function Explanation({ outcome }: { outcome: Outcome }) {
  const fresh = outcome.failed - outcome.notRefreshed;
  return (
    <p className="vl-small vl-muted">
      {fresh > 0 && `The pack was written without ${fresh === 1 ? 'it' : 'them'}. `}
      {outcome.notRefreshed > 0 && 'Items marked “earlier version kept” hold what the last build fetched.'}
    </p>
  );
}

// A missing path as the user knows it: from the folder the selection's paths share, that folder
// named too when the path lies right in it.
export function missingName(path: string, selected: readonly string[]): string {
  const trimmed = trimTrailingSlashes(path);
  const common = commonAncestorFolder(selected.length > 1 ? selected : [...selected, path]);
  if (common && isDescendantPath(trimmed, common)) {
    const inside = trimmed.slice(common.length).replace(/^\/+/, '');
    return inside.includes('/') ? inside : `${common.split('/').filter(Boolean).pop()}/${inside}`;
  }
  return trimmed.split('/').filter(Boolean).slice(-2).join('/') || path;
}

export function BuildOutcome() {
  const projectId = useProjectStore((s) => s.currentProject?.project_id);
  const selected = useProjectStore((s) => s.selectedPaths);
  const outcome = useUiStore((s) => (projectId ? s.buildOutcomes[projectId] : undefined));
  if (!outcome) return null;
  if (outcome.failure) return <FailedAway outcome={outcome} />;
  const { problems, missingPaths } = outcome;
  const noSummaries = outcome.summariesMissing ? (
    <p className="vl-small vl-build-outcome-note" role="status">
      {NO_ENGINE_AFTER}
    </p>
  ) : null;
  const away = outcome.builtAway ? (
    <p className="vl-small vl-build-outcome-note" role="status">
      {BUILT_AWAY_TEXT}
    </p>
  ) : null;
  if (outcome.failed === 0 && missingPaths.length === 0) {
    return (
      <>
        {away}
        {noSummaries}
      </>
    );
  }
  const shown = problems.slice(0, SHOWN_AT_MOST);
  const paths = missingPaths.slice(0, Math.max(0, SHOWN_AT_MOST - shown.length));
  const rest = problems.length + missingPaths.length - shown.length - paths.length;
  return (
    <>
      {away}
      {noSummaries}
      <section className="vl-build-outcome" role="status" aria-label="Items not converted">
        <h3 className="vl-output-heading">{outcomeHeadline(outcome)}</h3>
        <Explanation outcome={outcome} />
        <ul className="vl-build-outcome-list">
          {shown.map((p, i) => (
            <li key={`f${i}`}>
              <span className="vl-build-outcome-name">
                {p.name || 'Unnamed item'}
                {p.keptEarlier && <span className="vl-build-outcome-kept"> · earlier version kept</span>}
              </span>
              <span className="vl-small vl-muted">{p.reason}</span>
            </li>
          ))}
          {paths.map((path, i) => (
            <li key={`m${i}`} title={path}>
              <span className="vl-build-outcome-name">{missingName(path, selected)}</span>
              <span className="vl-small vl-muted">Not found on disk</span>
            </li>
          ))}
        </ul>
        {rest > 0 && <p className="vl-small vl-muted">and {rest} more</p>}
      </section>
    </>
  );
}

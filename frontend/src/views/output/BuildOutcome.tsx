// What the last build of this project could not convert: how many, and each item with its reason.
// Shown until the next build starts, so a build with failures never looks like a clean one.
import { counted } from '../../flows/downloadModel';
import { NO_ENGINE_AFTER } from '../../flows/summaryEngine';
import { useProjectStore } from '../../stores/projectStore';
import { useUiStore } from '../../stores/uiStore';

const SHOWN_AT_MOST = 50;

export function BuildOutcome() {
  const outcome = useUiStore((s) => s.buildOutcome);
  const projectId = useProjectStore((s) => s.currentProject?.project_id);
  if (!outcome || outcome.projectId !== projectId) return null;
  const { problems } = outcome;
  const noSummaries = outcome.summariesMissing ? (
    <p className="vl-small vl-build-outcome-note" role="status">
      {NO_ENGINE_AFTER}
    </p>
  ) : null;
  if (problems.length === 0) return noSummaries;
  const rest = problems.length - SHOWN_AT_MOST;
  return (
    <>
    {noSummaries}
    <section className="vl-build-outcome" role="status" aria-label="Items not converted">
      <h3 className="vl-output-heading">
        {counted(problems.length, 'item', 'items')} could not be converted
      </h3>
      <p className="vl-small vl-muted">The pack was written without {problems.length === 1 ? 'it' : 'them'}.</p>
      <ul className="vl-build-outcome-list">
        {problems.slice(0, SHOWN_AT_MOST).map((p, i) => (
          <li key={`${i}:${p.fileName}`}>
            <span className="vl-build-outcome-name">{p.fileName || 'Unnamed item'}</span>
            <span className="vl-small vl-muted">{p.reason}</span>
          </li>
        ))}
      </ul>
      {rest > 0 && <p className="vl-small vl-muted">and {rest} more</p>}
    </section>
    </>
  );
}

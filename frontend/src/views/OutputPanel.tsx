// The right-hand column of the workspace: what the selection will produce, the progress of a
// running build, the export notice and the Download Context button.
import { Icon } from '../components/Icon';
import { PrimaryButton } from '../components/controls';
import { Panel, Skeleton } from '../components/surfaces';
import { counted, excludedNote, packFolderNote, unsupportedNote } from '../flows/downloadModel';
import { NO_ENGINE_BEFORE, useSummariesWithoutEngine } from '../flows/summaryEngine';
import { useContextDownload } from '../flows/useContextDownload';
import { useUiStore } from '../stores/uiStore';
import { BuildElsewhere } from './output/BuildElsewhere';
import { BuildOutcome } from './output/BuildOutcome';
import { ExportedNotice } from './output/ExportedNotice';
import { BuildProgress } from './output/BuildProgress';

export function OutputPanel() {
  const model = useContextDownload();
  const { mode, summary, progress, actionState, exportNotice, canDownload, buildingElsewhere } = model;
  const processing = mode === 'processing';
  const buttonState = processing
    ? 'loading'
    : buildingElsewhere
      ? 'disabled'
      : actionState !== 'idle'
        ? 'loading'
        : canDownload
          ? 'default'
          : 'disabled';
  const note = unsupportedNote(summary.unsupportedFilesCount);
  const excluded = excludedNote(summary.excludedCount);
  const packs = packFolderNote(summary.packFolders);
  const projectId = model.currentProjectId;
  const toldAfter = useUiStore((s) => !!(projectId && s.buildOutcomes[projectId]?.summariesMissing));
  const noEngine = useSummariesWithoutEngine(mode !== 'idle') && !toldAfter;
  return (
    <aside className="vl-output" aria-label="Output">
      <Panel title="Output">
        <div className="vl-output-column">
          <div className="vl-output-top">
            {mode === 'idle' ? (
              <div className="vl-getting-started">
                <h3 className="vl-output-heading">Getting started</h3>
                <p className="vl-getting-started-text">
                  <Icon name="arrowLongLeft" size={16} />
                  <span>Select files, folders, emails, or knowledge to generate AI-optimized context</span>
                </p>
              </div>
            ) : summary.isLoading ? (
              <div className="vl-summary-loading" aria-label="Loading summary">
                {[0, 1, 2, 3].map((i) => (
                  <Skeleton key={i} className="vl-summary-bar" />
                ))}
              </div>
            ) : (
              <div className="vl-summary">
                <h3 className="vl-output-heading">Summary</h3>
                {summary.conversionLines.length > 0 ? (
                  <ul className="vl-summary-lines">
                    {summary.conversionLines.map((line) => (
                      <li key={line}>{line}</li>
                    ))}
                  </ul>
                ) : (
                  <p className="vl-muted">
                    No convertible items in this selection.{note && ` ${note}`}
                    {excluded && ` ${excluded}`}
                  </p>
                )}
                <p className="vl-summary-total">
                  {counted(summary.totalItemsDetected, 'item', 'items')} will be converted
                </p>
                {summary.exportFreshnessLine && (
                  <p className="vl-summary-freshness" role="status">
                    {summary.exportFreshnessLine}
                  </p>
                )}
                {summary.conversionLines.length > 0 && note && <p className="vl-small vl-muted">{note}</p>}
                {summary.conversionLines.length > 0 && excluded && <p className="vl-small vl-muted">{excluded}</p>}
                {packs && <p className="vl-small vl-muted">{packs}</p>}
              </div>
            )}
          </div>
          <div className="vl-output-bottom">
            {noEngine && !processing && (
              <p className="vl-small vl-build-outcome-note" role="note">
                {NO_ENGINE_BEFORE}
              </p>
            )}
            {processing ? <BuildProgress progress={progress} /> : <BuildOutcome />}
            {buildingElsewhere && <BuildElsewhere progress={progress} />}
            {model.exported && !processing && <ExportedNotice exported={model.exported} onShow={() => void model.showExported()} />}
            {exportNotice && (
              <p className="vl-export-notice" role="status">
                {exportNotice}
              </p>
            )}
            {summary.isLoading && !processing ? (
              <div className="vl-button-placeholder" aria-hidden="true" />
            ) : (
              <PrimaryButton className="vl-full" aria-label="Download Context" state={buttonState} onClick={() => void model.onDownloadContext()}>
                Download Context
              </PrimaryButton>
            )}
          </div>
        </div>
      </Panel>
      {model.exportInstructionModal}
    </aside>
  );
}

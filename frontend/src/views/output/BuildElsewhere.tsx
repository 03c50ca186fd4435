// A build of another project goes on while this one is open: where it is, a way back to it and
// a way to stop it.
import { useState } from 'react';
import { Button } from '../../components/controls';
import type { Progress } from '../../flows/downloadModel';
import * as api from '../../lib/api';
import { useProjectStore } from '../../stores/projectStore';
import { useUiStore } from '../../stores/uiStore';

export function BuildElsewhere({ progress }: { progress: Progress }) {
  const projectId = useUiStore((s) => s.varnelithProgress?.projectId ?? null);
  const name = useProjectStore((s) => s.projects.find((p) => p.project_id === projectId)?.project_name) || 'Another project';
  const [stopping, setStopping] = useState(false);
  if (!projectId) return null;
  const where = progress.itemLine || progress.stageText;
  return (
    <section className="vl-build-elsewhere" role="status" aria-label="Build of another project">
      <p className="vl-build-elsewhere-title">
        Building “{name}”{progress.isIndeterminate ? '' : ` · ${Math.floor(progress.percent)}%`}
      </p>
      <p className="vl-small vl-muted">{where}</p>
      <div className="vl-build-elsewhere-actions">
        <Button
          variant="secondary"
          size="sm"
          onClick={() => {
            void useProjectStore
              .getState()
              .switchProject(projectId)
              .then(() => api.saveLastProjectId(projectId))
              .catch(() => undefined);
          }}
        >
          Open project
        </Button>
        <Button
          variant="ghost"
          size="sm"
          disabled={stopping}
          onClick={() => {
            setStopping(true);
            void api.cancelVarnelith().catch(() => setStopping(false));
          }}
        >
          {stopping ? 'Cancelling…' : 'Cancel build'}
        </Button>
      </div>
    </section>
  );
}

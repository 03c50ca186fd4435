// The running build's progress: the stage, the item being processed with its place, and one bar
// whose value never goes back. Between events the bar creeps towards the end of the current
// item's share, one point at a time, so a long conversion still shows the build is alive.
import { useEffect, useRef, useState } from 'react';
import type { Progress } from '../../flows/downloadModel';

export const CREEP_INTERVAL_MS = 700;

function useSteadyPercent(progress: Progress): number {
  const [shown, setShown] = useState(progress.percent);
  const latest = useRef(progress);
  latest.current = progress;
  const base = Math.max(shown, progress.percent);
  useEffect(() => {
    const timer = setInterval(() => {
      const p = latest.current;
      setShown((s) => {
        const from = Math.max(s, p.percent);
        const room = p.ceiling - from;
        return room > 0.5 ? from + Math.min(1, room - 0.5) : from;
      });
    }, CREEP_INTERVAL_MS);
    return () => clearInterval(timer);
  }, []);
  return base;
}

export function BuildProgress({ progress }: { progress: Progress }) {
  const shownPercent = Math.floor(useSteadyPercent(progress));
  return (
    <div className="vl-progress" data-testid="build-progress">
      <p className="vl-progress-stage">{progress.stageText}</p>
      {progress.itemLine && (
        <p className="vl-progress-item vl-small vl-muted" data-testid="build-progress-item">
          {progress.itemLine}
        </p>
      )}
      <div
        className="vl-progress-track"
        role="progressbar"
        aria-label="Build progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={progress.isIndeterminate ? undefined : shownPercent}
        aria-valuetext={progress.itemLine ? `${shownPercent}%, ${progress.itemLine}` : undefined}
      >
        {progress.isIndeterminate ? (
          <div className="vl-progress-pulse" />
        ) : (
          <div className="vl-progress-fill" style={{ width: `${shownPercent}%` }} />
        )}
      </div>
      {!progress.isIndeterminate && <p className="vl-progress-percent">{shownPercent}%</p>}
    </div>
  );
}

// One progress value for the whole pack build. Each stage owns a fixed share of 0–100, so the
// value never goes back when a stage starts over at its own scale; inside the processing stage
// each item owns an equal slot, and the bar may creep towards the end of the item's slot while
// a long item is converted.

export const STAGE_RANGES: Record<string, readonly [number, number]> = {
  scanning: [0, 5],
  checking: [5, 15],
  processing: [15, 85],
  combining: [85, 92],
  splitting: [92, 96],
  finalizing: [96, 99],
  complete: [100, 100],
};

// The build's own percent counts checking as 10–20 and processing as 10–80.
const OWN_SCALE: Record<string, readonly [number, number]> = {
  checking: [10, 20],
  processing: [10, 80],
};

export interface SteadyProgress {
  // The stage whose range the value is in, or null before the first stage.
  rangeStage: string | null;
  // Never decreases during one build.
  percent: number;
  // How far the bar may creep before the next event: the end of the current item's slot, or of
  // the stage.
  ceiling: number;
}

export const freshSteady = (): SteadyProgress => ({ rangeStage: null, percent: 0, ceiling: 0 });

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const raised = (p: SteadyProgress, percent: number, ceiling: number): SteadyProgress => {
  const next = Math.max(p.percent, clamp(percent, 0, 100));
  return { ...p, percent: next, ceiling: Math.max(next, Math.min(100, ceiling)) };
};

export function onStage(p: SteadyProgress, stage: string | null): SteadyProgress {
  if (!stage) return p;
  // The processing stage ends with a "finalizing" summary before combining starts: that is the
  // end of processing, not the build's last stage.
  if (stage === 'finalizing' && p.rangeStage === 'processing') {
    const end = STAGE_RANGES.processing[1];
    return raised(p, end, end);
  }
  const range = STAGE_RANGES[stage];
  if (!range) return p;
  return raised({ ...p, rangeStage: stage }, range[0], range[1]);
}

export function onPercent(p: SteadyProgress, value: number): SteadyProgress {
  const v = Number.isFinite(value) ? clamp(value, 0, 100) : 0;
  if (v >= 100) return raised(p, 100, 100);
  const stage = p.rangeStage;
  const range = stage ? STAGE_RANGES[stage] : undefined;
  const own = stage ? OWN_SCALE[stage] : undefined;
  if (!range || !own) return p;
  const share = clamp((v - own[0]) / (own[1] - own[0]), 0, 1);
  return raised(p, range[0] + share * (range[1] - range[0]), Math.max(p.ceiling, range[0]));
}

export function onItem(p: SteadyProgress, current: number, total: number): SteadyProgress {
  if (p.rangeStage !== 'processing' || !(total > 0) || !(current > 0)) return p;
  const [from, to] = STAGE_RANGES.processing;
  const slot = (to - from) / total;
  const start = from + slot * (Math.min(current, total) - 1);
  return raised(p, start, start + slot);
}

// The drawn value one step later: towards the ceiling, one point at a time, never past it.
export function crept(shown: number, p: SteadyProgress, step = 1): number {
  const base = Math.max(shown, p.percent);
  const room = p.ceiling - base;
  if (room <= 0.5) return base;
  return base + Math.min(step, room - 0.5);
}

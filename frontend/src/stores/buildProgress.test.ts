import { describe, expect, it } from 'vitest';
import { crept, freshSteady, onItem, onPercent, onStage, type SteadyProgress } from './buildProgress';

type Step = ['stage', string] | ['percent', number] | ['item', number, number];

const replay = (steps: Step[]) => {
  const seen: number[] = [];
  let p: SteadyProgress = freshSteady();
  for (const s of steps) {
    if (s[0] === 'stage') p = onStage(p, s[1]);
    else if (s[0] === 'percent') p = onPercent(p, s[1]);
    else p = onItem(p, s[1], s[2]);
    seen.push(p.percent);
  }
  return { seen, last: p };
};

describe('the steady build progress', () => {
  it('a whole build, in the order the core sends it, never goes back and ends at 100', () => {
    const { seen } = replay([
      ['stage', 'scanning'],
      ['stage', 'checking'],
      ['percent', 10],
      ['percent', 15],
      ['percent', 19],
      ['stage', 'processing'],
      ['item', 1, 4],
      ['percent', 10],
      ['percent', 27],
      ['item', 2, 4],
      ['percent', 45],
      ['item', 3, 4],
      ['item', 4, 4],
      ['percent', 80],
      ['stage', 'finalizing'],
      ['stage', 'combining'],
      ['percent', 85],
      ['stage', 'splitting'],
      ['percent', 90],
      ['stage', 'finalizing'],
      ['percent', 95],
      ['percent', 100],
    ]);
    for (let i = 1; i < seen.length; i++) expect(seen[i]).toBeGreaterThanOrEqual(seen[i - 1]);
    expect(seen.at(-1)).toBe(100);
    // The checking stage's 19 and the processing stage's own 10 land in their own ranges.
    expect(seen[4]).toBeLessThan(15);
    expect(seen[6]).toBe(15);
  });

  it.each<[string, Step[], number, number]>([
    ['the first of four items', [['stage', 'processing'], ['item', 1, 4]], 15, 32.5],
    ['the last of four items', [['stage', 'processing'], ['item', 4, 4]], 67.5, 85],
    ['an item beyond the total counts as the last', [['stage', 'processing'], ['item', 9, 4]], 67.5, 85],
    ['items outside processing move nothing', [['stage', 'checking'], ['item', 2, 4]], 5, 15],
    ['a percent before any stage is ignored', [['percent', 55]], 0, 0],
    ['a stage the bar does not know keeps the value', [['stage', 'checking'], ['stage', 'cancelled']], 5, 15],
  ])('%s', (_, steps, percent, ceiling) => {
    const { last } = replay(steps);
    expect(last.percent).toBeCloseTo(percent);
    expect(last.ceiling).toBeCloseTo(ceiling);
  });

  it('creeps one point at a time towards the end of the item, never past it', () => {
    const p = replay([['stage', 'processing'], ['item', 1, 35]]).last; // a slot of 2 points
    let shown = p.percent;
    const drawn = [];
    for (let i = 0; i < 5; i++) drawn.push((shown = crept(shown, p)));
    expect(drawn[0]).toBe(16);
    expect(Math.max(...drawn)).toBeLessThan(p.ceiling);
  });
});

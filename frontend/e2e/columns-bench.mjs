// Where the time of a long folder column goes, in Chromium with the test host and the real core:
// the click on a folder of 5,000 files until its rows are drawn, split by the page's resource
// timing of the listing call (core and reply, transfer) and the script's work after it, with a
// CPU profile and the renderer's timeline of one opening; then unticking the ticked folder.
// `ls -l` of the same folder runs beside it. Run by hand:
//   node e2e/columns-bench.mjs PATH-TO-varnelith-test-host [files] [runs]
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { privateRoot, startApp, timeProgram } from './harness.mjs';

const [hostBinary, filesArg, runsArg] = process.argv.slice(2);
if (!hostBinary) {
  console.error('usage: node e2e/columns-bench.mjs TEST-HOST [files] [runs]');
  process.exit(2);
}
const files = Number(filesArg ?? 5000);
const runs = Number(runsArg ?? 5);

const { root, folders } = privateRoot('vl-columns-bench-');
const home = folders.HOME;
const wide = path.join(home, 'wide');
mkdirSync(wide, { recursive: true });
mkdirSync(path.join(home, 'small'));
writeFileSync(path.join(home, 'small', 'a.md'), '# a\n');
for (let i = 0; i < files; i++) writeFileSync(path.join(wide, `w-${String(i).padStart(4, '0')}.md`), `# w ${i}\n`);

const ms = (t) => Math.round(t * 10) / 10;
const best = (list) => Math.min(...list);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// The peer: ls -l of the folder (the process start included), best of the runs.
const timeLs = () => timeProgram(runs, 'ls', ['-l', wide]);

const app = await startApp(hostBinary, { ...process.env, ...folders });
const { page, call, host } = app;

// One opening, timed in the page: click → the listing's request and reply → first row drawn
// (the frame after the row is in the document).
const openWide = () =>
  page.evaluate(() => {
    performance.clearResourceTimings();
    const find = (c, label) =>
      [...document.querySelectorAll(`.vl-column[data-column="${c}"] [role="button"]`)].find((e) => e.getAttribute('aria-label') === label);
    return new Promise((resolve, reject) => {
      const started = performance.now();
      find(0, 'wide, folder').click();
      let inDocument = 0;
      const poll = () => {
        if (!inDocument && document.querySelector('.vl-column[data-column="1"]')?.getAttribute('data-path')?.endsWith('/wide') && find(1, 'w-0000.md, file')) {
          inDocument = performance.now();
          return requestAnimationFrame(() => {
            const drawn = performance.now();
            const call = performance
              .getEntriesByType('resource')
              .filter((e) => e.name.endsWith('/__vl/invoke'))
              .sort((a, b) => b.responseEnd - b.startTime - (a.responseEnd - a.startTime))[0];
            resolve({
              total: drawn - started,
              inDocument: inDocument - started,
              requestSent: call ? call.requestStart - started : null,
              core: call ? call.responseStart - call.requestStart : null,
              transfer: call ? call.responseEnd - call.responseStart : null,
              afterReply: call ? drawn - (call.responseEnd) : null,
              replyBytes: call ? call.encodedBodySize : null,
            });
          });
        }
        if (performance.now() - started > 20000) return reject(new Error('no rows'));
        requestAnimationFrame(poll);
      };
      poll();
    });
  });

const clickRow = (column, label) =>
  page.evaluate(([c, l]) => {
    const e = [...document.querySelectorAll(`.vl-column[data-column="${c}"] [aria-label]`)].find((x) => x.getAttribute('aria-label') === l);
    e.click();
  }, [column, label]);

// Unticking the ticked folder: click → the folder's control and the first file's drawn unticked.
const untick = () =>
  page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const find = (c, label) =>
          [...document.querySelectorAll(`.vl-column[data-column="${c}"] [aria-label]`)].find((e) => e.getAttribute('aria-label') === label);
        const started = performance.now();
        find(0, 'wide, selected').click();
        const poll = () => {
          if (find(0, 'wide, not selected') && find(1, 'w-0000.md, not selected')) {
            return requestAnimationFrame(() => resolve(performance.now() - started));
          }
          if (performance.now() - started > 20000) return reject(new Error('the folder stayed ticked'));
          requestAnimationFrame(poll);
        };
        poll();
      }),
  );

// The renderer main thread's timeline of one action: top-level event time by name.
async function timeline(cdp, action) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  const events = [];
  const collect = (e) => events.push(...e.value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,v8.execute,blink.user_timing', transferMode: 'ReportEvents' });
  const result = await action();
  await cdp.send('Tracing.end');
  await done;
  cdp.off('Tracing.dataCollected', collect);
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const mine = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur);
  // Only the outermost events, so that nested ones are not counted twice.
  mine.sort((a, b) => a.ts - b.ts);
  const top = [];
  let end = -1;
  for (const e of mine) {
    if (e.ts >= end) {
      top.push(e);
      end = e.ts + e.dur;
    }
  }
  const byName = new Map();
  for (const e of top) byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000);
  // And every event by name (nested included), for layout, style and paint.
  const all = new Map();
  for (const e of mine) all.set(e.name, (all.get(e.name) ?? 0) + e.dur / 1000);
  const t0 = top.length ? top[0].ts : 0;
  const sequence = top.filter((e) => e.dur > 1500).map((e) => `${ms((e.ts - t0) / 1000)}+${ms(e.dur / 1000)} ${e.name}${e.args?.data?.functionName ? ' ' + e.args.data.functionName : ''}${e.args?.data?.url ? ' ' + path.basename(e.args.data.url) : ''}`);
  return { result, sequence, top: [...byName].sort((a, b) => b[1] - a[1]).slice(0, 8), all: [...all].sort((a, b) => b[1] - a[1]).slice(0, 14) };
}

async function profile(cdp, action) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await action();
  const { profile } = await cdp.send('Profiler.stop');
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const n = byId.get(id);
    const f = n.callFrame;
    const name = `${f.functionName || '(anonymous)'} ${path.basename(f.url)}:${f.lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, 15);
}

try {
  await page.goto(host.url);
  await page.getByRole('option', { name: 'Project Untitled' }).waitFor({ timeout: 15000 });
  await page.getByRole('tab', { name: /Files & Folders/ }).click();
  const context = page.getByRole('region', { name: 'Context workspace' });
  await context.locator('.vl-column[data-column="0"]').getByRole('button', { name: 'wide, folder', exact: true }).waitFor({ timeout: 15000 });

  const lsTimes = timeLs();
  // The call alone from the page (core, reply and JSON parse).
  const callTimes = [];
  for (let i = 0; i < runs; i++) {
    callTimes.push(
      await page.evaluate(async (dir) => {
        const t = performance.now();
        await window.__VARNELITH__.invoke('list_directory_contents', { dirPath: dir, showHidden: false });
        return performance.now() - t;
      }, wide),
    );
  }
  const openings = [];
  for (let i = 0; i < runs; i++) {
    await clickRow(0, 'small, folder');
    await context.locator('.vl-column[data-column="1"][data-path$="/small"]').getByRole('button', { name: 'a.md, file', exact: true }).waitFor();
    openings.push(await openWide());
  }
  const cdp = await page.context().newCDPSession(page);
  await clickRow(0, 'small, folder');
  await context.locator('.vl-column[data-column="1"][data-path$="/small"]').waitFor();
  const traced = await timeline(cdp, openWide);
  await clickRow(0, 'small, folder');
  await context.locator('.vl-column[data-column="1"][data-path$="/small"]').waitFor();
  const hot = await profile(cdp, openWide);

  // Unticking at once after the tick is drawn (the save of the 5,001 paths still under way), and
  // after the page has settled.
  const tickWide = async () => {
    await clickRow(0, 'wide, not selected');
    const dialog = page.getByRole('dialog', { name: 'This folder is large' });
    await dialog.waitFor({ timeout: 10000 });
    await dialog.getByRole('button', { name: 'Select anyway' }).click();
    await context.getByRole('button', { name: 'wide, selected', exact: true }).waitFor({ timeout: 20000 });
  };
  const unticks = { atOnce: [], settled: [] };
  for (let i = 0; i < runs; i++) {
    for (const kind of ['atOnce', 'settled']) {
      await tickWide();
      if (kind === 'settled') await page.waitForTimeout(1000);
      unticks[kind].push(await untick());
      await page.waitForTimeout(1000);
    }
  }
  let untickTrace = null;
  // The slowest of a few traced unticks at once after the tick.
  for (let i = 0; i < 4; i++) {
    await tickWide();
    const traced = await timeline(cdp, untick);
    if (!untickTrace || traced.result > untickTrace.result) untickTrace = traced;
    await page.waitForTimeout(1000);
  }
  await page.waitForTimeout(1000);
  await tickWide();
  const untickHot = await profile(cdp, untick);
  await page.waitForTimeout(1000);

  const field = (k) => openings.map((o) => o[k]);
  console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${files} files; ${runs} runs`);
  console.log(`ls -l (process start included): best ${ms(best(lsTimes))} ms, median ${ms(median(lsTimes))} ms`);
  console.log(`list_directory_contents from the page (core, reply, parse): best ${ms(best(callTimes))}, median ${ms(median(callTimes))} ms`);
  console.log(`click to rows drawn: best ${ms(best(field('total')))}, median ${ms(median(field('total')))} ms: ${field('total').map(ms).join(', ')}`);
  for (const k of ['requestSent', 'core', 'transfer', 'afterReply', 'inDocument']) {
    console.log(`  ${k}: median ${ms(median(field(k)))} ms (${field(k).map(ms).join(', ')})`);
  }
  console.log(`  reply ${openings[0].replyBytes} bytes`);
  for (const [kind, list] of Object.entries(unticks)) {
    console.log(`untick to drawn (${kind}): best ${ms(best(list))}, median ${ms(median(list))} ms: ${list.map(ms).join(', ')}`);
  }
  console.log(`traced opening ${ms(traced.result.total)} ms; renderer main thread, outermost events:`);
  for (const [n, t] of traced.top) console.log(`    ${n}: ${ms(t)} ms`);
  console.log('  sequence (start+duration ms, events over 1.5 ms):');
  for (const line of traced.sequence) console.log(`    ${line}`);
  console.log('  all events by name:');
  for (const [n, t] of traced.all) console.log(`    ${n}: ${ms(t)} ms`);
  console.log('  script self time (profiled opening):');
  for (const [n, t] of hot) console.log(`    ${n}: ${ms(t)} ms`);
  console.log(`traced untick ${ms(untickTrace.result)} ms; outermost events:`);
  for (const [n, t] of untickTrace.top) console.log(`    ${n}: ${ms(t)} ms`);
  for (const line of untickTrace.sequence) console.log(`    ${line}`);
  console.log('  script self time (profiled untick):');
  for (const [n, t] of untickHot) console.log(`    ${n}: ${ms(t)} ms`);
} finally {
  await app.close();
  rmSync(root, { recursive: true, force: true });
}

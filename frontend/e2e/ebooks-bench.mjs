// The E-Books pane over a calibre library of 2,000 books with ordinary covers (about 90 KB each,
// written by knowledge_bench), in Chromium with the test host and the real core: from the click on
// "E-Books" to the first card drawn with its cover, when the project lists the library for the
// first time (every cover made into a thumbnail; repeated with the thumbnails removed), after a
// reload (the listing from the project's cache) and after calibre changed its catalogue. The
// sqlite3 shell's book query on the same catalogue runs beside it. Run by hand:
//   node e2e/ebooks-bench.mjs PATH-TO-varnelith-test-host PATH-TO-knowledge_bench [books] [runs]
import { execFileSync } from 'node:child_process';
import { readdirSync, rmSync, utimesSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { privateRoot, startApp, timeProgram } from './harness.mjs';

const [hostBinary, benchBinary, booksArg, runsArg] = process.argv.slice(2);
if (!hostBinary || !benchBinary) {
  console.error('usage: node e2e/ebooks-bench.mjs TEST-HOST KNOWLEDGE-BENCH [books] [runs]');
  process.exit(2);
}
const books = Number(booksArg ?? 2000);
const runs = Number(runsArg ?? 3);

const { root, folders } = privateRoot('vl-ebooks-bench-');
const home = folders.HOME;
execFileSync(benchBinary, ['--write-library', home, String(books)]);
const catalogue = path.join(home, 'Calibre Library', 'metadata.db');

const ms = (t) => Math.round(t);
const best = (list) => Math.min(...list);

// The peer: the sqlite3 shell's book query (titles, authors) on the catalogue, process start included.
function timeShell() {
  const query =
    "SELECT books.id, books.title, books.pubdate, books.path, COALESCE(GROUP_CONCAT(authors.name, ', '), '') FROM books " +
    'LEFT JOIN books_authors_link ON books_authors_link.book = books.id LEFT JOIN authors ON authors.id = books_authors_link.author ' +
    'GROUP BY books.id ORDER BY books.title COLLATE NOCASE';
  return timeProgram(runs, 'sqlite3', ['-readonly', catalogue, query]);
}

const app = await startApp(hostBinary, { ...process.env, ...folders });
const { page, host } = app;

// From the click on "E-Books" to the frame in which the first card and its cover are drawn, and
// the listing call's time on the wire as the page's resource timing saw it.
const openEbooks = () =>
  page.evaluate(() => {
    performance.clearResourceTimings();
    // Every command the pane sends, with its start and end from the click.
    const port = window.webkit.messageHandlers.varnelith;
    const send = port.__send ?? port.postMessage;
    port.__send = send;
    const commands = [];
    port.postMessage = (text) => {
      const entry = { cmd: JSON.parse(text).cmd, start: performance.now() };
      commands.push(entry);
      return send(text).then((reply) => {
        entry.end = performance.now();
        entry.bytes = reply.length;
        return reply;
      });
    };
    const button = [...document.querySelectorAll('[aria-label="Knowledge sources"] button')].find((b) => b.textContent.includes('E-Books'));
    return new Promise((resolve, reject) => {
      const started = performance.now();
      button.click();
      let card = 0;
      const poll = () => {
        const first = document.querySelector('.vl-know-book');
        if (first && !card) card = performance.now();
        const cover = first?.querySelector('.vl-know-cover img');
        if (cover && cover.complete && cover.naturalWidth > 0) {
          return requestAnimationFrame(() => {
            const drawn = performance.now();
            const calls = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/__vl/invoke'));
            const listing = calls.sort((a, b) => b.encodedBodySize - a.encodedBodySize)[0];
            resolve({
              commands: commands.map((c) => `${c.cmd} ${Math.round(c.start - started)}–${Math.round(c.end - started)} ms`),
              firstCover: drawn - started,
              firstCard: card - started,
              listing: listing ? listing.responseEnd - listing.requestStart : null,
              replyBytes: listing ? listing.encodedBodySize : null,
              cards: document.querySelectorAll('.vl-know-book').length,
              heap: performance.memory ? performance.memory.usedJSHeapSize : null,
            });
          });
        }
        if (performance.now() - started > 120000) return reject(new Error('no card'));
        requestAnimationFrame(poll);
      };
      poll();
    });
  });

// A fresh page (the E-Books source is loaded once per page) that opens the Knowledge tab on
// "Online": the source last shown is remembered for the window's life. The address keeps the
// token in its fragment, so going to it again would not load the page again: it is reloaded.
let loaded = false;
const freshPage = async () => {
  if (loaded) {
    await page.evaluate(() => {
      for (const k of Object.keys(sessionStorage)) if (k.startsWith('varnelith:knowledgeSubtab')) sessionStorage.removeItem(k);
    });
    await page.reload();
  } else {
    await page.goto(host.url);
    loaded = true;
  }
  await page.getByRole('option', { name: 'Project Untitled' }).waitFor({ timeout: 15000 });
  await page.getByRole('tab', { name: /^Knowledge/ }).click();
  await page.getByRole('complementary', { name: 'Knowledge sources' }).waitFor();
  await page.getByText('Nothing here yet. Add your first online source above.').waitFor({ timeout: 15000 });
};

// The renderer main thread's outermost events over 5 ms during one action, in time order.
async function timeline(action) {
  const cdp = await page.context().newCDPSession(page);
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,v8.execute', transferMode: 'ReportEvents' });
  const result = await action();
  await cdp.send('Tracing.end');
  await done;
  await cdp.detach();
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const mine = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur).sort((a, b) => a.ts - b.ts);
  const top = [];
  let end = -1;
  for (const e of mine) {
    if (e.ts >= end) {
      top.push(e);
      end = e.ts + e.dur;
    }
  }
  const t0 = top.length ? top[0].ts : 0;
  const busy = top.reduce((sum, e) => sum + e.dur / 1000, 0);
  const lines = top.filter((e) => e.dur > 5000).map((e) => `${ms((e.ts - t0) / 1000)}+${ms(e.dur / 1000)} ${e.name}`);
  return { result, busy, lines };
}

const show = (what, r) =>
  console.log(
    `${what}: first card with its cover ${ms(r.firstCover)} ms (card ${ms(r.firstCard)} ms); listing call ${ms(r.listing)} ms, ` +
      `${(r.replyBytes / 1e6).toFixed(2)} MB; ${r.cards} cards in the page; JS heap ${(r.heap / 1e6).toFixed(0)} MB\n    ` +
      r.commands.join('; '),
  );

// A first listing again: the thumbnails kept in the projects' folders are removed and the
// catalogue's time moved on, so every cover is decoded and the cache rebuilt once more.
let moved = 0;
function forgetThumbnails() {
  const projects = path.join(folders.APPDATA, 'Varnelith', 'projects');
  for (const id of readdirSync(projects)) rmSync(path.join(projects, id, 'knowledge_covers'), { recursive: true, force: true });
  const later = new Date(Date.now() + ++moved * 10_000);
  utimesSync(catalogue, later, later);
}

try {
  const shell = timeShell();
  await freshPage();
  const firsts = [await openEbooks()];
  for (let i = 1; i < runs; i++) {
    forgetThumbnails();
    await freshPage();
    firsts.push(await openEbooks());
  }
  const cached = [];
  for (let i = 0; i < runs; i++) {
    await freshPage();
    cached.push(await openEbooks());
  }
  await freshPage();
  const traced = await timeline(openEbooks);
  const changed = [];
  for (let i = 0; i < runs; i++) {
    const later = new Date(Date.now() + ++moved * 10_000);
    utimesSync(catalogue, later, later);
    await freshPage();
    changed.push(await openEbooks());
  }
  console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}; ${books} books; best of ${runs} runs`);
  console.log(`sqlite3 shell, book query alone: best ${ms(best(shell))} ms`);
  const pick = (list) => list.reduce((a, b) => (b.firstCover < a.firstCover ? b : a));
  show('first listing of the project', firsts[0]);
  show('first listing, best (thumbnails removed for the later runs)', pick(firsts));
  console.log(`  all runs: ${firsts.map((r) => ms(r.firstCover)).join(', ')} ms`);
  show('from the cache', pick(cached));
  console.log(`  all runs: ${cached.map((r) => ms(r.firstCover)).join(', ')} ms`);
  show('from the cache, traced', traced.result);
  console.log(`  renderer main thread busy ${ms(traced.busy)} ms; its events over 5 ms (start+duration): ${traced.lines.join(', ')}`);
  show('after a catalogue change', pick(changed));
  console.log(`  all runs: ${changed.map((r) => ms(r.firstCover)).join(', ')} ms`);
} finally {
  await app.close();
  rmSync(root, { recursive: true, force: true });
}

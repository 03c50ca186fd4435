// The progress of a build follows the work, in Debian's Chromium over the test host: with one
// slow file at the start of the selection and one at its end, the count keeps up with the files
// that finish, in whatever order they finish, never goes back, and names the file being converted;
// the pack keeps the selection's order all the same. Screenshots go to the artifacts folder.
// Usage: node e2e/steady.mjs TEST-HOST ARTIFACTS-FOLDER TEST-DOCUMENTS
import { execFileSync } from 'node:child_process';
import { chmodSync, cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createChecks, runArguments, expect, privateRoot, queueDialogs, startApp, until } from './harness.mjs';

const { hostBinary, artifacts, documentsBinary } = runArguments('steady.mjs');

let page = null;
const { check, finish } = createChecks(artifacts, () => page);

const { root, folders } = privateRoot('vl-steady-');

// The conversion worker beside the host, started with the hook that makes two files slow: each
// waits this long before its conversion, whatever the machine's speed.
const SLOW_MS = 6000;
const EARLY = 'aa-slow-early.txt';
const LATE = 'zz-slow-late.txt';
const worker = path.join(root, 'slow-worker');
writeFileSync(
  worker,
  `#!/bin/sh\nexec '${path.join(path.dirname(hostBinary), 'varnelith-conversion-worker')}' "$@" ` +
    `--test-slow-on '${EARLY}' --test-slow-on '${LATE}' --test-slow-ms ${SLOW_MS}\n`,
);
chmodSync(worker, 0o755);
const { MICROSOFT_APPLICATION_CLIENT_ID: _id, ...inherited } = process.env;
const env = { ...inherited, ...folders, VARNELITH_CONVERSION_WORKER: worker };

// The test documents many times over, the slow files first and last in the selection's order.
const corpus = path.join(root, 'corpus');
const single = path.join(root, 'single');
execFileSync(documentsBinary, [single]);
for (let i = 0; i < 16; i++) cpSync(single, path.join(corpus, `copy-${String(i).padStart(2, '0')}`), { recursive: true });
writeFileSync(path.join(corpus, EARLY), 'The first of the slow notes.\n');
writeFileSync(path.join(corpus, LATE), 'The last of the slow notes.\n');

const app = await startApp(hostBinary, env);
const { host, pageErrors, call } = app;
page = app.page;
const shot = (name) => page.screenshot({ path: path.join(artifacts, name) });
const output = page.getByRole('complementary', { name: 'Output' });
const download = output.getByRole('button', { name: 'Download Context' });

// The individual documents of a build, as they appear on disk in the project's folder of the
// library: each is written as soon as its file is converted, so their number is how many files
// have finished.
const library = path.join(folders.HOME, 'Documents');
function findFolder(start, name) {
  if (!existsSync(start)) return null;
  for (const entry of readdirSync(start, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const inside = path.join(start, entry.name);
    if (entry.name === name) return inside;
    const found = findFolder(inside, name);
    if (found) return found;
  }
  return null;
}

try {
  let projectId = '';
  await check('the app opens with a project whose selection is the corpus', async () => {
    await page.goto(host.url);
    await page.getByRole('option', { name: 'Project Untitled' }).waitFor({ timeout: 15000 });
    projectId = (await call('list_projects', {}))[0].project_id;
    await call('update_project', { projectId, updates: { selected_paths: [corpus] } });
    await page.locator('[role="option"][aria-selected="true"]').click();
    await output.getByText(/^\d+ items will be converted$/).waitFor({ timeout: 20000 });
  });

  await check('with a slow file early and one late, the shown count keeps up with the files that finish', async () => {
    // Every drawing of the item line, on the wall clock that the disk is watched by too.
    await page.evaluate(() => {
      window.__drawn = [];
      const look = () => {
        const item = document.querySelector('[data-testid="build-progress-item"]');
        const text = item ? item.textContent : null;
        if (window.__drawn.at(-1)?.text !== text) window.__drawn.push({ t: Date.now(), text });
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await queueDialogs(host, []);
    await download.click();
    const instruction = page.getByRole('dialog', { name: 'Export your context' });
    // How many documents are on disk, sampled until the build ends.
    const onDisk = [];
    let individual = null;
    let shotTaken = false;
    await until(async () => {
      individual ??= findFolder(library, 'individual');
      if (individual && existsSync(individual)) onDisk.push({ t: Date.now(), n: readdirSync(individual).length });
      if (!shotTaken && onDisk.at(-1)?.n > 20) {
        shotTaken = true;
        await shot('steady-1-progress-past-the-slow-file.png');
      }
      return instruction.isVisible();
    }, 180000, 'the build to end');
    const drawn = await page.evaluate(() => window.__drawn);
    const counts = drawn
      .map((d) => ({ t: d.t, m: d.text && /^(.+) — (\d+) of (\d+)$/.exec(d.text) }))
      .filter((d) => d.m)
      .map((d) => ({ t: d.t, name: d.m[1], count: Number(d.m[2]), total: Number(d.m[3]) }));
    expect(counts.length >= 3, `the item line was drawn: ${JSON.stringify(drawn.slice(0, 10))}`);
    const total = counts[0].total;
    for (let i = 1; i < counts.length; i++) {
      expect(counts[i].count >= counts[i - 1].count, `never back: ${counts[i - 1].count} then ${counts[i].count}`);
    }
    // At every sample of the disk, the count drawn within 1.5 s after it has reached the number of
    // files finished by then: it never stands still while files finish.
    const shownBy = (t) => Math.max(0, ...counts.filter((c) => c.t <= t).map((c) => c.count));
    const behind = onDisk.filter((s) => s.n > 0 && shownBy(s.t + 1500) < Math.min(s.n, total));
    const lastFinish = onDisk.find((s) => s.n >= total)?.t ?? onDisk.at(-1).t;
    console.log(
      `     ${counts.length} counts drawn up to ${counts.at(-1).count} of ${total}; ${onDisk.length} disk samples over ${lastFinish - onDisk[0].t} ms`,
    );
    expect(behind.length === 0, `the count fell behind the files finished: ${JSON.stringify(behind.slice(0, 5).map((s) => ({ ...s, shown: shownBy(s.t + 1500) })))}`);
    // Most files finished while the early one was still being converted, and the count showed it.
    const early = counts.filter((c) => c.name === EARLY);
    expect(early.length > 0, `the slow early file was named while it was converted: ${JSON.stringify(counts.slice(0, 5))}`);
    expect(early.at(-1).count > total / 2, `the count went on past the early slow file: ${JSON.stringify(early.at(-1))}`);
  });

  await check('the pack keeps the selection\'s order, whatever order the files finished in', async () => {
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Export your context' }).waitFor({ state: 'detached', timeout: 5000 });
    const combined = findFolder(library, 'combined');
    const navigation = JSON.parse(readFileSync(path.join(combined, 'varnelith_pack_navigation.json'), 'utf8'));
    const sources = navigation.entries.map((e) => `${e.source ?? ''}`);
    const names = navigation.entries.map((e) => e.name);
    const early = names.indexOf(EARLY);
    const late = names.indexOf(LATE);
    expect(early >= 0 && late > early, `both slow files are in the pack, in order: ${early}, ${late}`);
    const localTexts = names.filter((n, i) => /\.txt$/.test(n) && sources[i] !== '');
    expect(localTexts[0] === EARLY && localTexts.at(-1) === LATE, `the text files in the selection's order: ${JSON.stringify(localTexts)}`);
  });

  await check('the page logged no errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await app.close();
  rmSync(root, { recursive: true, force: true });
}

finish();

// The app end to end: the test host serves the built front end with the real core, Debian's
// Chromium opens it, and the page drives the core. Screenshots go to the artifacts folder.
// Usage: node e2e/run.mjs PATH-TO-varnelith-test-host ARTIFACTS-FOLDER PATH-TO-varnelith-test-documents
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startFakeCloud } from './fakeCloud.mjs';
import { createChecks, runArguments, expect, freePort, privateRoot, queueDialogs as queueHostDialogs, standInOpeners, startApp, until } from './harness.mjs';
import { runFilesAndSettings, writeLibrary } from './filesAndSettings.mjs';

const { hostBinary, artifacts, documentsBinary } = runArguments('run.mjs');

let page = null;
const { check, finish } = createChecks(artifacts, () => page);


// A raw request, so that Host and Origin can be anything.
function request(origin, { method = 'GET', pathName = '/', headers = {}, body } = {}) {
  const url = new URL(origin);
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: url.hostname, port: url.port, method, path: pathName, headers },
      (res) => {
        let text = '';
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve({ status: res.statusCode, text }));
      },
    );
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

const { root, folders } = privateRoot('vl-browser-');
// The file manager that shows an exported file is a stand-in that writes down what it was shown.
const revealed = path.join(root, 'revealed.txt');
const tools = standInOpeners(root, revealed);
const env = { ...process.env, PATH: `${tools}:${process.env.PATH}`, ...folders };
// Google and Microsoft are a fake on this machine; the sign-in listener takes a free port.
const fakeCloud = await startFakeCloud();
env.VARNELITH_TEST_ENDPOINTS = JSON.stringify({
  google_people: fakeCloud.origin,
  drive: fakeCloud.origin,
  microsoft_login: fakeCloud.origin,
  graph: fakeCloud.origin,
  oauth_callback: `http://127.0.0.1:${await freePort()}`,
});
env.MICROSOFT_APPLICATION_CLIENT_ID = 'test-client';
const library = writeLibrary(env.HOME);
// A real folder of documents: text, Markdown, CSV, HTML, XML, PDF, DOCX, EPUB, XLSX and a picture.
const material = path.join(root, 'material');
execFileSync(documentsBinary, [material]);
const exportParent = path.join(root, 'exports');
mkdirSync(exportParent);

const app = await startApp(hostBinary, env);
const { host, pageErrors, call } = app;
page = app.page;

try {
  await check('the host refuses other hosts, other origins and calls without the token', async () => {
    const port = new URL(host.origin).port;
    const invoke = (headers) =>
      request(host.origin, {
        method: 'POST',
        pathName: '/__vl/invoke',
        headers: { 'Content-Type': 'application/json', ...headers },
        body: JSON.stringify({ cmd: 'get_app_version', args: {} }),
      });
    const good = { Host: `127.0.0.1:${port}`, Origin: host.origin, 'X-Varnelith-Token': host.token };
    expect((await invoke(good)).text === '{"ok":"1.0.3"}', 'the page origin with the token is answered');
    expect((await invoke({ ...good, Host: `localhost:${port}` })).status === 403, 'another host name is refused');
    expect((await invoke({ ...good, Origin: 'http://example.invalid' })).status === 403, 'another origin is refused');
    expect((await invoke({ ...good, 'X-Varnelith-Token': 'nope' })).status === 403, 'a wrong token is refused');
    const { Origin: _o, ...noOrigin } = good;
    expect((await invoke(noOrigin)).status === 403, 'a command without an origin is refused');
    const events = await request(host.origin, { pathName: '/__vl/events', headers: { Host: `127.0.0.1:${port}` } });
    expect(events.status === 403, 'the event stream needs the token');
    const page = await request(host.origin, { pathName: '/', headers: { Host: `127.0.0.1:${port}` } });
    expect(page.status === 200 && page.text.includes('id="root"'), 'the page itself is served');
  });

  await check('the app opens with the navigation rail and the projects panel', async () => {
    await page.goto(host.url);
    await page.getByRole('navigation', { name: 'Main navigation' }).waitFor({ timeout: 15000 });
    await page.getByRole('complementary', { name: 'Projects' }).waitFor();
    // With no project at all the panel creates "Untitled" and opens it.
    await page.getByRole('option', { name: 'Project Untitled' }).waitFor({ timeout: 10000 });
    expect(!page.url().includes('vl-token'), 'the token leaves the address bar');
    await page.screenshot({ path: path.join(artifacts, 'browser-app-opened.png') });
  });

  let projectId = '';
  await check('New Project creates a project through the core and opens it', async () => {
    const [first] = await call('list_projects', {});
    await page.getByRole('button', { name: 'New Project' }).click();
    await until(async () => (await call('list_projects', {})).length === 2, 10000, 'two projects');
    await page.locator('[role="option"][aria-selected="true"]').waitFor();
    await page.getByRole('option').nth(1).waitFor({ timeout: 10000 });
    expect((await page.getByRole('option').count()) === 2, 'both projects are listed');
    const projects = await call('list_projects', {});
    projectId = projects.find((p) => p.project_id !== first.project_id).project_id;
    await until(async () => (await call('get_last_project_id', {})) === projectId, 5000, 'the new project stored as the last one');
  });

  const queueDialogs = (steps) => queueHostDialogs(host, steps);
  const shownDialogs = async () => {
    const shown = await request(host.origin, {
      pathName: `/__vl/dialogs?token=${host.token}`,
      headers: { Host: new URL(host.origin).host },
    });
    return JSON.parse(shown.text);
  };
  const output = page.getByRole('complementary', { name: 'Output' });
  const download = output.getByRole('button', { name: 'Download Context' });
  const shot = (name) => page.screenshot({ path: path.join(artifacts, name) });
  // Every width the progress bar takes while the page runs, and every stage text.
  const watchProgress = () =>
    page.evaluate(() => {
      window.__bar = [];
      const seen = () => {
        const fill = document.querySelector('.vl-progress-fill');
        const stage = document.querySelector('.vl-progress-stage');
        const label = document.querySelector('.vl-progress-percent');
        const track = document.querySelector('.vl-progress-track');
        const entry = { width: fill ? fill.style.width : null, stage: stage ? stage.textContent : null };
        const last = window.__bar.at(-1);
        if (!last || last.width !== entry.width || last.stage !== entry.stage) {
          // What is drawn at this moment: the filled share of the track, beside the label's number.
          if (fill && label && track) {
            entry.label = label.textContent;
            entry.share = (100 * fill.getBoundingClientRect().width) / track.getBoundingClientRect().width;
          }
          window.__bar.push(entry);
        }
      };
      new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });

  const exportedBundle = () => {
    const folder = path.join(exportParent, readdirSync(exportParent)[0] ?? '');
    return existsSync(folder) && statSync(folder).isDirectory() ? folder : null;
  };

  await check('Download Context builds the selected folder and exports the pack into the chosen folder', async () => {
    // F2 on the selected row renames it.
    const row = page.locator('[role="option"][aria-selected="true"]');
    await row.focus();
    await page.keyboard.press('F2');
    const name = page.getByRole('textbox', { name: 'Project name' });
    await name.fill('Harbour notes');
    await name.press('Enter');
    await page.getByRole('option', { name: 'Project Harbour notes' }).waitFor({ timeout: 5000 });
    expect((await call('load_project', { projectId })).project_name === 'Harbour notes', 'the core kept the new name');
    // The folder becomes the project's selection; opening the project again reads it.
    await call('update_project', { projectId, updates: { selected_paths: [material] } });
    await page.locator('[role="option"][aria-selected="true"]').click();
    await output.getByText(/^\d+ files$/).waitFor({ timeout: 10000 });
    await output.getByText(/^\d+ items will be converted$/).waitFor({ timeout: 10000 });
    await page.getByRole('tab', { name: /Files & Folders/ }).locator('.vl-count-badge').waitFor();
    await shot('download-1-selection.png');

    await watchProgress();
    await queueDialogs([{ folder: exportParent }]);
    await download.click();
    // Caught as soon as the bar carries a number: the build of this folder takes well under a
    // second, so it may also be over before the first look (the watcher has seen every step).
    const instruction = page.getByRole('dialog', { name: 'Export your context' });
    await Promise.race([
      page.locator('[role="progressbar"][aria-valuenow]').waitFor({ timeout: 20000 }),
      instruction.waitFor({ timeout: 20000 }),
    ]);
    await shot('download-2-building.png');
    await instruction.waitFor({ timeout: 30000 });
    await instruction.getByText('Checking export size…').waitFor({ state: 'detached', timeout: 10000 });
    await shot('download-3-instruction.png');
    const bar = await page.evaluate(() => window.__bar);
    const widths = bar.map((b) => parseFloat(b.width)).filter((w) => Number.isFinite(w));
    expect(new Set(widths).size >= 2, `the bar moved: ${JSON.stringify(bar)}`);
    expect(new Set(widths).size >= 4, `the bar took several widths: ${JSON.stringify(widths)}`);
    for (let i = 1; i < widths.length; i++) expect(widths[i] >= widths[i - 1], `the bar never went back: ${JSON.stringify(widths)}`);
    expect(widths.at(-1) === 100, `the bar reached 100%: ${JSON.stringify(widths)}`);
    // Whenever the bar changed, the drawn bar and its label showed the same number.
    const drawn = bar.filter((b) => b.share !== undefined);
    expect(drawn.length >= 1, `the bar was seen drawn: ${JSON.stringify(bar)}`);
    for (const b of drawn) {
      expect(Math.abs(b.share - parseFloat(b.label)) <= 1.5 && parseFloat(b.width) === parseFloat(b.label), `the bar and its label agree: ${JSON.stringify(b)}`);
    }
    await instruction.getByRole('button', { name: 'Continue' }).click();

    await page.waitForFunction(() => {
      const b = document.querySelector('button[aria-label="Download Context"]');
      return b && !b.getAttribute('aria-busy') && !b.getAttribute('aria-disabled');
    }, null, { timeout: 30000 });
    const folder = exportedBundle();
    expect(folder, `an export folder in ${exportParent}: ${readdirSync(exportParent)}`);
    const files = readdirSync(folder);
    const bundle = files.filter((f) => f.endsWith('.md'));
    expect(bundle.length > 0, `the bundle holds Markdown files: ${files}`);
    const text = bundle.map((f) => readFileSync(path.join(folder, f), 'utf8')).join('\n');
    for (const word of ['tide turns at noon', 'Quarterly harbour report', 'the lamp is lit', 'The ship left at dawn', 'Boats moor here']) {
      expect(text.includes(word), `the bundle carries "${word}"`);
    }
    const shownFolder = (await shownDialogs()).find((d) => d.dialog === 'folder');
    expect(shownFolder && shownFolder.title === 'Choose folder for exported context', `folder dialog: ${JSON.stringify(shownFolder)}`);
    const reveal = existsSync(revealed) ? readFileSync(revealed, 'utf8') : '';
    expect(reveal.includes(encodeURI(folder).replace(/%20/g, '%20')) || reveal.includes(folder), `the file manager was shown the export: ${reveal}`);
    expect((await page.getByRole('dialog').count()) === 0, 'no error dialog after the export');
    // The scan after the export has answered when the badge is back.
    await page.getByRole('tab', { name: /Files & Folders/ }).locator('.vl-count-badge').waitFor();
    await shot('download-4-exported.png');
  });

  await check('a second Download Context exports without a build and offers to replace the folder', async () => {
    const before = await call('load_project', { projectId });
    await queueDialogs([{ folder: exportParent }, { label: 'Replace' }]);
    const countBefore = (await shownDialogs()).length;
    await watchProgress();
    await download.click();
    const instruction = page.getByRole('dialog', { name: 'Export your context' });
    await instruction.waitFor({ timeout: 10000 });
    await instruction.getByRole('checkbox', { name: 'Don’t show this again' }).check();
    await instruction.getByRole('button', { name: 'Continue' }).click();
    await until(async () => (await shownDialogs()).length >= countBefore + 2, 20000, 'the folder and replace dialogs');
    const shown = (await shownDialogs()).slice(countBefore);
    const replace = shown.find((d) => d.dialog === 'message');
    expect(replace && replace.title === "Export folder exists", `the replace question: ${JSON.stringify(await shownDialogs())} from ${countBefore}`);
    expect(replace.buttons.includes('Replace'), `Replace is offered: ${JSON.stringify(replace.buttons)}`);
    await page.waitForFunction(() => {
      const b = document.querySelector('button[aria-label="Download Context"]');
      return b && !b.getAttribute('aria-busy');
    }, null, { timeout: 20000 });
    const after = await call('load_project', { projectId });
    expect(after.last_processed_at === before.last_processed_at, 'no second build ran');
    const bar = await page.evaluate(() => window.__bar);
    expect(bar.every((b) => b.width === null), `no progress was shown: ${JSON.stringify(bar)}`);
    expect(readdirSync(exportParent).length === 1, `the folder was replaced, not doubled: ${readdirSync(exportParent)}`);
    expect(readdirSync(exportedBundle()).some((f) => f.endsWith('.md')), 'the replaced folder holds the bundle');
    expect(await page.evaluate(() => localStorage.getItem('varnelith.export.skipPreDownloadInstruction')) === '1', 'the box was kept');
    await page.getByRole('tab', { name: /Files & Folders/ }).locator('.vl-count-badge').waitFor();
    await shot('download-5-replaced.png');
  });

  await check('native dialogs are answered from the queue the test fills', async () => {
    const queued = await request(host.origin, {
      method: 'POST',
      pathName: '/__vl/dialogs',
      headers: { Host: new URL(host.origin).host, 'X-Varnelith-Token': host.token, 'Content-Type': 'application/json' },
      body: JSON.stringify([{ folder: material }]),
    });
    expect(queued.status === 200, `queued: ${queued.status} ${queued.text}`);
    const picked = await call('plugin:dialog|open', { directory: true, multiple: false, title: 'Pick' });
    expect(picked === material, `picked ${picked}`);
    expect((await call('plugin:dialog|open', { directory: true })) === null, 'an empty queue cancels');
    const refused = await page.evaluate(() =>
      window.__VARNELITH__.invoke('plugin:shell|open', { path: 'x' }).then(
        () => 'answered',
        (e) => e,
      ),
    );
    expect(refused === 'Command plugin:shell|open not allowed by the capability default', `refused: ${refused}`);
  });

  await runFilesAndSettings({ page, call, check, until, expect, artifacts, library, revealed, fakeCloud });

  await check('the page logged no errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await app.close();
  rmSync(root, { recursive: true, force: true });
  await fakeCloud.close();
}

finish();

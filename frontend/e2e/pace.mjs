// The interface keeps pace with the work, in Debian's Chromium over the test host: the export
// says where it went, the summary notices files changed on disk, a build goes on in its own
// project while another is open, the folder columns stay readable at 1280 × 800, a selected folder
// deleted on disk shows as missing, and the keyboard reaches everything. Screenshots go to the
// artifacts folder.
// Usage: node e2e/pace.mjs TEST-HOST ARTIFACTS-FOLDER TEST-DOCUMENTS
import { execFileSync } from 'node:child_process';
import { chmodSync, cpSync, mkdirSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createChecks, runArguments, expect, privateRoot, queueDialogs as queueHostDialogs, startApp, until } from './harness.mjs';

const { hostBinary, artifacts, documentsBinary } = runArguments('pace.mjs');

let page = null;
const { check, finish } = createChecks(artifacts, () => page);

const { root, folders } = privateRoot('vl-pace-');
// A file manager that cannot be opened: both openers fail.
const tools = path.join(root, 'tools');
mkdirSync(tools);
for (const name of ['gdbus', 'xdg-open']) {
  writeFileSync(path.join(tools, name), '#!/bin/sh\nexit 1\n');
  chmodSync(path.join(tools, name), 0o755);
}
const env = { ...process.env, ...folders, PATH: `${tools}:${process.env.PATH}` };

// In the home folder: a small folder of notes, a deep folder for the columns, and a folder that
// will be deleted. Beside it, a folder large enough that its build lasts a few seconds.
const notes = path.join(folders.HOME, 'notes');
mkdirSync(notes);
writeFileSync(path.join(notes, 'harbour.txt'), 'The tide turns at noon.\n');
const deep = path.join(folders.HOME, 'corpus-of-harbour-documents', 'tokens-and-sources', 'SOURCES-of-the-port');
mkdirSync(deep, { recursive: true });
writeFileSync(path.join(deep, 'SOURCES.tsv'), 'a\tb\n');
writeFileSync(path.join(path.dirname(deep), 'tokens.txt'), 'x\n');
const doomed = path.join(folders.HOME, 'corpus-of-harbour-documents', 'doomed');
mkdirSync(doomed);
writeFileSync(path.join(doomed, 'gone.txt'), 'soon gone\n');
const single = path.join(root, 'single');
execFileSync(documentsBinary, [single]);
const large = path.join(root, 'large');
for (let i = 0; i < 20; i++) cpSync(single, path.join(large, `copy-${String(i).padStart(2, '0')}`), { recursive: true });
const exportParent = path.join(root, 'exports');
mkdirSync(exportParent);

// A web page of ours that answers after a few seconds: the build that fetches it lasts as long.
const slowPage = http.createServer((req, res) => {
  setTimeout(() => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<html><head><title>Slow tides</title></head><body><p>The tide comes in slowly.</p></body></html>');
  }, 6000);
});
await new Promise((resolve) => slowPage.listen(0, '127.0.0.1', resolve));
const slowAddress = `http://127.0.0.1:${slowPage.address().port}/tides`;

const app = await startApp(hostBinary, env);
const { host, pageErrors, call } = app;
page = app.page;
const shot = (name) => page.screenshot({ path: path.join(artifacts, name) });

const queueDialogs = (steps) => queueHostDialogs(host, steps);

const output = page.getByRole('complementary', { name: 'Output' });
const download = output.getByRole('button', { name: 'Download Context' });
const projectRow = (name) => page.getByRole('option', { name: `Project ${name}` });
const ready = () =>
  page.waitForFunction(() => {
    const b = document.querySelector('button[aria-label="Download Context"]');
    return b && !b.getAttribute('aria-busy') && !b.getAttribute('aria-disabled');
  }, null, { timeout: 60000 });
// The window gains the focus back, as after the user worked in another program.
const refocus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
const column = (i) => page.locator(`.vl-column[data-column="${i}"]`);
const selectedPaths = async (id) => (await call('load_project', { projectId: id })).selected_paths ?? [];

try {
  let notesId = '';
  let largeId = '';
  await check('the app opens with a project, and a second one is made beside it', async () => {
    await page.goto(host.url);
    await projectRow('Untitled').waitFor({ timeout: 15000 });
    notesId = (await call('list_projects', {}))[0].project_id;
    const made = await call('create_project', { name: 'Tides' });
    largeId = made.project_id;
    const source = await call('upsert_online_source', { projectId: largeId, url: slowAddress });
    await call('update_project', { projectId: largeId, updates: { selected_paths: [large, `web://${source.id}`] } });
    await call('update_project', { projectId: notesId, updates: { selected_paths: [notes] } });
    await page.getByRole('button', { name: 'New Project' }).waitFor();
    await page.reload();
    await projectRow('Tides').waitFor({ timeout: 15000 });
    await projectRow('Untitled').click();
    await output.getByText('1 file', { exact: true }).waitFor({ timeout: 15000 });
  });

  await check('Enter continues the export dialog; the panel then says where the files are, also when no file manager opens', async () => {
    await queueDialogs([{ folder: exportParent }]);
    await download.click();
    const instruction = page.getByRole('dialog', { name: 'Export your context' });
    await instruction.waitFor({ timeout: 60000 });
    await instruction.getByText('Checking export size…').waitFor({ state: 'detached', timeout: 10000 });
    const focused = await page.evaluate(() => document.activeElement?.textContent?.trim());
    expect(focused === 'Continue', `the first focus is Continue: ${focused}`);
    await page.keyboard.press('Enter');
    await instruction.waitFor({ state: 'detached', timeout: 5000 });
    const notice = output.getByRole('status', { name: 'Export finished' });
    await notice.waitFor({ timeout: 30000 });
    const text = await notice.innerText();
    const folder = path.join(exportParent, readdirSync(exportParent)[0] ?? '');
    expect(text.includes(folder), `the notice names ${folder}: ${text}`);
    expect(text.includes('The file manager could not be opened'), `the notice says the file manager did not open: ${text}`);
    await notice.getByRole('button', { name: 'Show in folder' }).click();
    await page.waitForTimeout(300);
    expect(await notice.isVisible(), 'the notice stays after Show in folder fails');
    expect((await page.getByRole('dialog').count()) === 0, 'no error dialog after the export');
    await shot('pace-1-export-notice.png');
  });

  await check('a file edited and one added on disk show in the summary within 3 s of the window getting the focus back', async () => {
    await ready();
    const later = new Date(Date.now() + 5000);
    writeFileSync(path.join(notes, 'harbour.txt'), 'The tide turns at noon, and again at midnight.\n');
    utimesSync(path.join(notes, 'harbour.txt'), later, later);
    writeFileSync(path.join(notes, 'moorings.txt'), 'Boats moor here.\n');
    const started = Date.now();
    await refocus();
    await output.getByText('2 files', { exact: true }).waitFor({ timeout: 3000 });
    await output.getByText(/1 file modified and 1 new file since last export/).waitFor({ timeout: 3000 - (Date.now() - started) });
    console.log(`     the summary changed ${Date.now() - started} ms after the focus`);
    await shot('pace-2-summary-after-focus.png');
  });

  await check('a project opened during another project\'s build is shown as it is; the build goes on and its outcome waits', async () => {
    await projectRow('Tides').click();
    await output.getByText(/^\d+ items will be converted$/).waitFor({ timeout: 20000 });
    await queueDialogs([]);
    await download.click();
    await page.locator('[data-testid="build-progress"]').waitFor({ timeout: 30000 });
    await projectRow('Untitled').click();
    const elsewhere = output.getByRole('status', { name: 'Build of another project' });
    await elsewhere.waitFor({ timeout: 5000 });
    expect((await elsewhere.innerText()).includes('Building “Tides”'), `the running build is named: ${await elsewhere.innerText()}`);
    expect((await page.locator('[data-testid="build-progress"]').count()) === 0, "this project does not show the other build's progress");
    await output.getByText('2 files', { exact: true }).waitFor({ timeout: 10000 });
    expect((await download.getAttribute('aria-disabled')) === 'true', 'this project waits for the build to end');
    await projectRow('Tides').getByText('Building…').waitFor({ timeout: 2000 });
    await shot('pace-3-build-elsewhere.png');
    await elsewhere.waitFor({ state: 'detached', timeout: 120000 });
    expect((await page.getByRole('dialog').count()) === 0, `no dialog over this project: ${await page.getByRole('dialog').allInnerTexts()}`);
    const record = await call('load_project', { projectId: largeId });
    expect(record.varnelith_status === 'complete', `the build finished: ${record.varnelith_status}`);
    await projectRow('Tides').click();
    await output.getByText(/built while another project was open and has not been exported yet/).waitFor({ timeout: 10000 });
    await shot('pace-4-back-to-built-project.png');
  });

  await check('at 1280 × 800 the open folder and its parent are readable with their ticks', async () => {
    await projectRow('Untitled').click();
    await page.getByRole('tab', { name: /Files & Folders/ }).click();
    await column(0).getByRole('button', { name: 'corpus-of-harbour-documents, folder' }).click();
    await column(1).getByRole('button', { name: 'tokens-and-sources, folder' }).click();
    await column(2).getByRole('button', { name: 'SOURCES-of-the-port, folder' }).click();
    await column(3).getByRole('button', { name: 'SOURCES.tsv, file' }).waitFor({ timeout: 10000 });
    await page.waitForTimeout(600); // the smooth scroll to the open column
    const boxes = await page.evaluate(() => {
      const scroller = document.querySelector('.vl-columns').getBoundingClientRect();
      return [...document.querySelectorAll('.vl-column')].slice(-2).map((c) => {
        const r = c.getBoundingClientRect();
        const tick = c.querySelector('.vl-select-control').getBoundingClientRect();
        return { left: r.left, right: r.right, tick: tick.left, scrollLeft: scroller.left, scrollRight: scroller.right };
      });
    });
    for (const b of boxes) {
      expect(b.left >= b.scrollLeft - 1 && b.right <= b.scrollRight + 1, `the column lies inside the browser: ${JSON.stringify(boxes)}`);
      expect(b.tick >= b.scrollLeft, `its ticks are visible: ${JSON.stringify(boxes)}`);
    }
    await shot('pace-5-folder-columns.png');
  });

  await check('a selected folder deleted on disk shows as missing in its column and can be removed', async () => {
    await column(0).getByRole('button', { name: 'corpus-of-harbour-documents, folder' }).click();
    await column(1).getByRole('button', { name: 'doomed, not selected' }).click();
    await until(async () => (await selectedPaths(notesId)).includes(doomed), 10000, 'the folder selected');
    rmSync(doomed, { recursive: true, force: true });
    await refocus();
    const missing = column(1).getByRole('group', { name: 'doomed, missing' });
    await missing.waitFor({ timeout: 5000 });
    await shot('pace-6-missing-folder.png');
    // A build with it reports it once, named from the folder the selection shares.
    await ready();
    await queueDialogs([]);
    await download.click();
    const instruction = page.getByRole('dialog', { name: 'Export your context' });
    await instruction.waitFor({ timeout: 60000 });
    await page.keyboard.press('Escape');
    await instruction.waitFor({ state: 'detached', timeout: 5000 });
    const box = output.getByRole('status', { name: 'Items not converted' });
    await box.waitFor({ timeout: 10000 });
    const heading = await box.locator('h3').innerText();
    expect(heading === '1 selected path not found', `reported once: ${heading} ${JSON.stringify(await box.locator('li').allInnerTexts())} ${JSON.stringify(await selectedPaths(notesId))}`);
    const rows = await box.locator('li').allInnerTexts();
    expect(rows.length === 1 && rows[0].split('\n')[0].endsWith('corpus-of-harbour-documents/doomed') && !rows[0].includes(root),
      `one row, relative to the selection's folder: ${JSON.stringify(rows)}`);
    await box.scrollIntoViewIfNeeded();
    await shot('pace-6b-missing-reported-once.png');
    await missing.getByRole('button', { name: 'Remove doomed from the selection' }).click();
    await until(async () => !(await selectedPaths(notesId)).includes(doomed), 10000, 'the folder out of the selection');
    await missing.waitFor({ state: 'detached', timeout: 5000 });
  });

  await check('the column browser is one Tab stop; arrow keys move through rows and columns, Space ticks', async () => {
    await column(1).getByRole('button', { name: 'tokens-and-sources, folder' }).click();
    await column(2).getByRole('button', { name: 'tokens.txt, file' }).waitFor({ timeout: 10000 });
    await column(1).getByRole('button', { name: 'tokens-and-sources, folder' }).focus();
    const focusName = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? '');
    await page.keyboard.press('ArrowRight');
    expect(/, (folder|file)$/.test(await focusName()) && (await page.evaluate(() => document.activeElement.closest('[data-column]')?.getAttribute('data-column'))) === '2', `ArrowRight enters the open folder: ${await focusName()}`);
    await page.keyboard.press('ArrowDown');
    expect((await focusName()) === 'tokens.txt, file', `ArrowDown moves down: ${await focusName()}`);
    await page.keyboard.press('Space');
    await until(async () => (await selectedPaths(notesId)).some((p) => p.endsWith('tokens.txt')), 5000, 'Space ticked the file');
    await page.keyboard.press('ArrowLeft');
    expect((await focusName()) === 'tokens-and-sources, folder', `ArrowLeft goes back to the open folder: ${await focusName()}`);
    // One Tab leaves the whole browser.
    await page.keyboard.press('Tab');
    const inside = await page.evaluate(() => !!document.activeElement?.closest('.vl-columns'));
    expect(!inside, 'Tab leaves the columns at once');
    const stops = await page.evaluate(() => document.querySelectorAll('.vl-columns [tabindex="0"]').length);
    expect(stops === 1, `one row of the browser takes Tab: ${stops}`);
  });

  await check('Escape clears the project search and leaves Settings', async () => {
    const search = page.getByRole('textbox', { name: 'Search projects' });
    await search.fill('zz');
    await page.getByText('No projects match your search.').waitFor();
    await search.press('Escape');
    expect((await search.inputValue()) === '', 'the search is empty');
    await projectRow('Tides').waitFor();
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('heading', { name: 'Settings' }).waitFor({ state: 'detached', timeout: 5000 });
    await projectRow('Tides').waitFor();
  });

  await check('an address that is not a web address is refused at entry', async () => {
    await page.getByRole('tab', { name: /Knowledge/ }).click();
    const field = page.getByRole('textbox', { name: 'Add a website, article, or other link' });
    await field.fill('ftp://files.example/notes');
    await field.press('Enter');
    await page.getByText('Only web addresses (http:// or https://) can be added.').waitFor({ timeout: 5000 });
    expect((await call('list_online_sources', { projectId: notesId })).length === 0, 'nothing was stored');
  });

  await check('the page logged no errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await app.close();
  slowPage.closeAllConnections?.();
  slowPage.close();
  rmSync(root, { recursive: true, force: true });
}

finish();

// The interface as a new user meets it, in Debian's Chromium over the test host: the progress of a
// real build of a mixed folder, the items a build could not convert, the dialogs and the keyboard,
// the theme switch, the sign-in texts, a web source that cannot be fetched and the dark theme's
// contrast. Screenshots go to the artifacts folder.
// Usage: node e2e/interface.mjs TEST-HOST ARTIFACTS-FOLDER TEST-DOCUMENTS
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { measureContrast } from './contrast.mjs';
import { createChecks, runArguments, expect, privateRoot, queueDialogs as queueHostDialogs, startApp, until } from './harness.mjs';

const { hostBinary, artifacts, documentsBinary } = runArguments('interface.mjs');

let page = null;
const { check, finish } = createChecks(artifacts, () => page);

const { root, folders } = privateRoot('vl-interface-');
// The host finds the conversion worker beside itself, as the program does, and Microsoft has no
// application id in this run.
const { VARNELITH_CONVERSION_WORKER: _worker, MICROSOFT_APPLICATION_CLIENT_ID: _id, ...inherited } = process.env;
const env = { ...inherited, ...folders };

// A mixed folder: the test documents (text, Markdown, CSV, HTML, XML, PDF, DOCX, EPUB, XLSX, a
// picture) twelve times over, and two damaged documents.
const material = path.join(root, 'material');
const single = path.join(root, 'single');
execFileSync(documentsBinary, [single]);
for (let i = 0; i < 12; i++) cpSync(single, path.join(material, `copy-${String(i).padStart(2, '0')}`), { recursive: true });
writeFileSync(path.join(material, 'damaged.pdf'), '%PDF-1.7\nthis is not a PDF at all\n');
writeFileSync(path.join(material, 'damaged.docx'), 'PK\u0003\u0004 not a real package');
const exportParent = path.join(root, 'exports');
mkdirSync(exportParent);

// A web server of ours that fails: one page answers 503 until it is asked the third time, the
// other closes every connection without an answer.
let flakyAsked = 0;
const web = http.createServer((req, res) => {
  if (req.url === '/page/dead') return req.socket.destroy();
  if (req.url === '/page/flaky' && ++flakyAsked >= 3) {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    return res.end('<html><head><meta property="og:title" content="Harbour tides"><meta property="og:description" content="When the tide turns."></head></html>');
  }
  res.writeHead(503, { 'Content-Type': 'text/plain' });
  res.end('busy');
});
await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve));
const webBase = `http://127.0.0.1:${web.address().port}`;

const app = await startApp(hostBinary, env);
const { host, pageErrors, call } = app;
page = app.page;
const shot = (name) => page.screenshot({ path: path.join(artifacts, name) });

const queueDialogs = (steps) => queueHostDialogs(host, steps);

// Which element has the focus: the dialog it lies in (by its name) and its own name.
const focusInfo = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    const box = el && el.closest('[role="dialog"], [role="alertdialog"]');
    return {
      inDialog: !!box,
      body: el === document.body || el === null,
      name: el ? (el.getAttribute('aria-label') || el.textContent || '').trim() : '',
    };
  });

// A dialog passes the keyboard: focus is inside it, Tab and Shift+Tab never leave it, and Escape
// closes it as Cancel with the focus back on the page (not lost on the body).
async function passesKeyboard(dialog, label) {
  await dialog.waitFor({ timeout: 10000 });
  await until(async () => (await focusInfo()).inDialog, 3000, `focus inside ${label}`);
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press('Tab');
    expect((await focusInfo()).inDialog, `Tab ${i + 1} stays inside ${label}`);
  }
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('Shift+Tab');
    expect((await focusInfo()).inDialog, `Shift+Tab ${i + 1} stays inside ${label}`);
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached', timeout: 5000 });
  const after = await focusInfo();
  expect(!after.inDialog && !after.body, `focus is back on the page after ${label}: ${JSON.stringify(after)}`);
}

try {
  let projectId = '';
  await check('the app opens with a project', async () => {
    await page.goto(host.url);
    await page.getByRole('option', { name: 'Project Untitled' }).waitFor({ timeout: 15000 });
    projectId = (await call('list_projects', {}))[0].project_id;
  });

  const output = page.getByRole('complementary', { name: 'Output' });
  const download = output.getByRole('button', { name: 'Download Context' });

  await check('the progress of a real build never goes back, follows every count the core reports within 2 s and names the item', async () => {
    // Summaries are on and no local AI engine answers on this machine: the panel says so first.
    await call('update_settings', { newSettings: { ...(await call('get_settings', {})), process_summary_for_each_document: true } });
    await call('update_project', { projectId, updates: { selected_paths: [material] } });
    await page.locator('[role="option"][aria-selected="true"]').click();
    await output.getByText(/^\d+ items will be converted$/).waitFor({ timeout: 20000 });
    await output.getByRole('note').getByText(/^Summaries are on, but no local AI engine/).waitFor({ timeout: 10000 });
    // Every drawn percent and item line, and every file event of the core as the page received
    // it, on one clock: what is asked of the panel is that it follows the core, however fast or
    // slow a loaded machine lets the core go.
    await page.evaluate(async () => {
      window.__drawn = [];
      window.__reported = [];
      const look = () => {
        const label = document.querySelector('.vl-progress-percent');
        const item = document.querySelector('[data-testid="build-progress-item"]');
        const entry = { t: performance.now(), percent: label ? parseFloat(label.textContent) : null, item: item ? item.textContent : null };
        const last = window.__drawn.at(-1);
        if (!last || last.percent !== entry.percent || last.item !== entry.item) window.__drawn.push(entry);
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      const bridge = window.__VARNELITH__;
      const handler = bridge.transformCallback((e) => window.__reported.push({ t: performance.now(), current: e.payload?.current ?? 0 }));
      await bridge.invoke('plugin:event|listen', { event: 'qv://progress-file', target: { kind: 'Any' }, handler });
    });
    await queueDialogs([]);
    await download.click();
    const instruction = page.getByRole('dialog', { name: 'Export your context' });
    // The item line can stand for less than a poll when the machine is busy; the observer above
    // records every drawing of it, so only the panel itself is waited for here.
    await page.locator('[data-testid="build-progress"]').waitFor({ timeout: 30000 });
    await shot('interface-1-progress.png');
    await instruction.waitFor({ timeout: 120000 });
    const { drawn, reported } = await page.evaluate(() => ({ drawn: window.__drawn, reported: window.__reported }));
    const numbers = drawn.filter((d) => d.percent !== null);
    expect(numbers.length >= 5, `several percents were drawn: ${JSON.stringify(drawn)}`);
    for (let i = 1; i < numbers.length; i++) {
      expect(numbers[i].percent >= numbers[i - 1].percent, `never back: ${numbers[i - 1].percent} then ${numbers[i].percent}`);
    }
    // Each count the core reports is drawn within 2 s of its arrival, or the panel has moved on
    // past the items by then.
    const place = (d) => Number(/ — (\d+) of \d+$/.exec(d.item ?? '')?.[1] ?? 0);
    const rises = reported.filter((r, i) => r.current > 0 && r.current > Math.max(0, ...reported.slice(0, i).map((e) => e.current)));
    expect(rises.length >= 5, `the core reported its items: ${JSON.stringify(reported.slice(0, 10))}`);
    const late = rises.filter((r) => !drawn.some((d) => d.t <= r.t + 2000 && (place(d) >= r.current || (d.t >= r.t && d.item === null))));
    expect(late.length === 0, `counts not drawn within 2 s: ${JSON.stringify(late.slice(0, 5))}`);
    const changes = numbers.filter((d, i) => i === 0 || d.percent !== numbers[i - 1].percent);
    const gaps = changes.slice(1).map((d, i) => Math.round(d.t - changes[i].t));
    console.log(`     ${changes.length} percents drawn from ${changes[0].percent} to ${changes.at(-1).percent}; ${rises.length} counts reported; longest gap ${Math.max(0, ...gaps)} ms`);
    const items = drawn.map((d) => d.item).filter(Boolean);
    expect(items.some((t) => /^.+ — \d+ of \d+$/.test(t)), `the item line names the item and its place: ${JSON.stringify(items.slice(0, 5))}`);
  });

  await check('the export-instruction dialog keeps Tab inside and Escape cancels it', async () => {
    const instruction = page.getByRole('dialog', { name: 'Export your context' });
    await instruction.getByText('Checking export size…').waitFor({ state: 'detached', timeout: 10000 });
    await shot('interface-2-instruction.png');
    await passesKeyboard(instruction, 'the export-instruction dialog');
    expect(readdirSync(exportParent).length === 0, 'Escape exported nothing');
  });

  await check('a build with damaged documents says how many failed and lists them with their reasons', async () => {
    const box = output.getByRole('status', { name: 'Items not converted' });
    await box.waitFor({ timeout: 10000 });
    const heading = await box.locator('h3').innerText();
    expect(heading === '2 items could not be converted', `the count: ${heading}`);
    const rows = await box.locator('li').allInnerTexts();
    for (const name of ['damaged.pdf', 'damaged.docx']) {
      const row = rows.find((r) => r.startsWith(name));
      expect(row && row.split('\n').length >= 2 && row.split('\n')[1].trim().length > 0, `${name} is listed with a reason: ${JSON.stringify(rows)}`);
    }
    expect(rows.length === 2, `only the damaged ones: ${JSON.stringify(rows)}`);
    // The build's outcome also says that it made no summaries, and the note before it is gone.
    await output.getByText(/^No summaries were made: no local AI engine/).waitFor({ timeout: 5000 });
    expect((await output.getByRole('note').count()) === 0, 'the note before the build gave way to the outcome');
    await box.scrollIntoViewIfNeeded();
    await shot('interface-3-failures.png');
  });

  await check('an excluded file is counted apart from the files no converter takes', async () => {
    const unsupported = await output.getByText(/not supported for conversion/).innerText();
    await call('update_project', { projectId, updates: { excluded_paths: [path.join(material, 'copy-00', 'notes.txt')] } });
    await page.locator('[role="option"][aria-selected="true"]').click();
    await output.getByText('1 item excluded from the selection.').waitFor({ timeout: 15000 });
    const after = await output.getByText(/not supported for conversion/).innerText();
    expect(after === unsupported, `the unsupported count stays: ${unsupported} / ${after}`);
    await shot('interface-3b-excluded.png');
  });

  await check('the delete dialog keeps Tab inside and Escape cancels it', async () => {
    await page.locator('[role="option"][aria-selected="true"]').hover();
    await page.getByRole('button', { name: 'Project options' }).first().click();
    await page.getByRole('menuitem', { name: 'Delete' }).click();
    const confirm = page.getByRole('alertdialog', { name: 'Are you sure you want to delete this project?' });
    await confirm.waitFor();
    await shot('interface-4-delete.png');
    await passesKeyboard(confirm, 'the delete dialog');
    expect((await call('list_projects', {})).length === 1, 'Escape deleted nothing');
  });

  const nav = page.getByRole('navigation', { name: 'Main navigation' });
  const settings = page.getByRole('region', { name: 'Settings' });
  await check('the connect-account dialog keeps Tab inside and Escape cancels it', async () => {
    await nav.getByRole('button', { name: 'Settings' }).click();
    await settings.getByRole('button', { name: 'Add account' }).click();
    const dialog = page.getByRole('dialog', { name: 'Connect account' });
    await dialog.waitFor();
    await shot('interface-5-connect.png');
    await passesKeyboard(dialog, 'the connect-account dialog');
  });

  await check('Microsoft sign-in without an application id says so in plain words, the variable in a details line', async () => {
    await settings.getByRole('button', { name: 'Add account' }).click();
    const dialog = page.getByRole('dialog', { name: 'Connect account' });
    await dialog.getByRole('button', { name: 'Microsoft', exact: true }).click();
    const error = page.getByRole('dialog', { name: 'Microsoft could not be connected' });
    await error.waitFor({ timeout: 10000 });
    const message = await error.locator('.vl-modal-text').innerText();
    expect(message.startsWith('Microsoft sign-in needs an application id'), `plain words: ${message}`);
    expect(!/[A-Z]{3,}_[A-Z_]+|console/i.test(message), `no variable name or console in the message: ${message}`);
    // The technical part stays folded under "Details" until asked for.
    expect(!(await error.locator('.vl-modal-details').isVisible()), 'the details are folded');
    await error.getByText('Details', { exact: true }).click();
    const details = await error.locator('.vl-modal-details').innerText();
    expect(details.includes('MICROSOFT_APPLICATION_CLIENT_ID'), `the variable is in the details: ${details}`);
    await shot('interface-6-microsoft-text.png');
    // Closed with Escape, the error gives the focus back to the connect dialog it came from.
    await page.keyboard.press('Escape');
    await error.waitFor({ state: 'detached', timeout: 5000 });
    const back = await focusInfo();
    expect(back.inDialog && back.name === 'Microsoft', `focus is back on the Microsoft button: ${JSON.stringify(back)}`);
    await passesKeyboard(dialog, 'the connect-account dialog under the error');
  });

  await check('the Light Mode switch goes to light and back to the system theme', async () => {
    await settings.getByRole('tab', { name: 'Appearance' }).click();
    const light = settings.getByRole('switch', { name: 'Light Mode' });
    await light.click();
    await until(async () => (await call('get_settings', {})).theme === 'light', 10000, 'light written');
    await light.click();
    await until(async () => (await call('get_settings', {})).theme === 'system', 10000, 'system written');
    expect((await light.getAttribute('aria-checked')) === 'false', 'the switch shows off');
    await shot('interface-7-theme.png');
  });

  // Every text drawn at 4.5:1 at least and every icon at 3:1; the row's "…" mark is held to the
  // bar of text, as it is read like one.
  const contrastHolds = async (where) => {
    const { texts, icons, failures } = await measureContrast(page);
    expect(texts.length > 5, `texts were measured on ${where}: ${texts.length}`);
    expect(failures.length === 0, `contrast on ${where}: ${JSON.stringify(failures)}`);
    return { texts, icons };
  };
  // Once, under a loaded run, the rail's click was taken while Settings still drew and the view
  // stayed; the check is of what follows, so a second click is allowed and said.
  const toWorkspace = async () => {
    const logo = nav.getByRole('button', { name: /^Varnelith/ });
    for (let attempt = 0; attempt < 3; attempt++) {
      await logo.click();
      const current = nav.getByRole('button', { name: 'Varnelith (current)' });
      if (await current.waitFor({ timeout: 3000 }).then(() => true, () => false)) return;
      console.log('the rail\'s Varnelith click did not show the workspace; clicking again');
    }
    throw new Error('the workspace did not open from the rail');
  };
  await check('in the dark theme every text keeps 4.5:1 and every icon 3:1', async () => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await until(() => page.evaluate(() => document.documentElement.classList.contains('dark')), 10000, 'the dark theme');
    await toWorkspace();
    await page.getByRole('region', { name: 'Context workspace' }).waitFor();
    await output.getByRole('status', { name: 'Items not converted' }).waitFor();
    await page.locator('[role="option"][aria-selected="true"]').hover();
    await page.waitForTimeout(300);
    const { icons } = await contrastHolds('the workspace with a build outcome');
    const more = icons.find((i) => i.what.includes('Project options'));
    expect(more && more.ratio >= 4.5, `the "…" mark: ${JSON.stringify(more)}`);
    const gear = icons.find((i) => i.what.includes('Settings'));
    expect(gear && gear.ratio >= 3, `the settings gear: ${JSON.stringify(gear)}`);
    await shot('interface-8-dark.png');
    for (const tab of ['Email', 'Knowledge']) {
      await page.getByRole('tab', { name: new RegExp(`^${tab}`) }).click();
      await page.waitForTimeout(300);
      await contrastHolds(`the ${tab} tab`);
    }
    await nav.getByRole('button', { name: 'Settings' }).click();
    for (const tab of ['Account', 'Appearance', 'Advanced', 'About']) {
      await settings.getByRole('tab', { name: tab }).click();
      await page.waitForTimeout(200);
      await contrastHolds(`the ${tab} settings`);
    }
  });

  await check('a web source whose fetch fails shows the failure and a retry that fetches it again', async () => {
    await toWorkspace();
    await page.getByRole('tab', { name: /^Knowledge/ }).click();
    await page.getByRole('button', { name: /Online/ }).click();
    const field = page.getByRole('textbox', { name: 'Add a website, article, or other link' });
    const ids = {};
    for (const p of ['/page/dead', '/page/flaky']) {
      await field.fill(`${webBase}${p}`);
      await field.press('Enter');
      const added = page.getByRole('button', { name: `${webBase}${p}`, exact: true });
      await added.waitFor({ timeout: 10000 });
      ids[p] = await added.getAttribute('data-source-id');
    }
    const byId = (p) => page.locator(`.vl-know-web-card[data-source-id="${ids[p]}"]`);
    // No answer at all: the core stores nothing, and the card says so all the same.
    const dead = byId('/page/dead');
    await dead.getByRole('alert').waitFor({ timeout: 20000 });
    const deadText = await dead.getByRole('alert').innerText();
    expect(/could not be fetched/.test(deadText) && /Failed to fetch URL/.test(deadText), `the dead page's failure: ${deadText}`);
    const flaky = byId('/page/flaky');
    await flaky.getByRole('alert').waitFor({ timeout: 20000 });
    const flakyText = await flaky.getByRole('alert').innerText();
    expect(/503/.test(flakyText), `the status is the reason: ${flakyText}`);
    expect((await page.getByText('Loading…').count()) === 0, 'nothing is left loading');
    await contrastHolds('the failed web sources');
    await shot('interface-9-web-failed.png');
    const before = await call('load_project', { projectId });
    await flaky.getByRole('button', { name: 'Retry' }).click();
    await until(async () => flakyAsked >= 2, 10000, 'the second fetch');
    await flaky.getByRole('alert').waitFor({ timeout: 20000 });
    await flaky.getByRole('button', { name: 'Retry' }).click();
    await flaky.getByText('Harbour tides').waitFor({ timeout: 20000 });
    expect((await flaky.getByRole('alert').count()) === 0, 'the failure is gone after the fetch');
    const after = await call('load_project', { projectId });
    expect(JSON.stringify(after.selected_paths) === JSON.stringify(before.selected_paths), 'Retry did not change the selection');
    await shot('interface-10-web-retried.png');
  });

  await check('the page logged no errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await app.close();
  web.close();
  rmSync(root, { recursive: true, force: true });
}

finish();

// The interface as a new user meets it, in Debian's Chromium over the test host: the progress of a
// real build of a mixed folder, the items a build could not convert, the dialogs and the keyboard,
// the theme switch and the sign-in texts. Screenshots go to the artifacts folder.
// Usage: node e2e/interface.mjs TEST-HOST ARTIFACTS-FOLDER TEST-DOCUMENTS
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createChecks, runArguments, expect, privateRoot, startApp, until } from './harness.mjs';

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

const app = await startApp(hostBinary, env);
const { host, pageErrors, call } = app;
page = app.page;
const shot = (name) => page.screenshot({ path: path.join(artifacts, name) });

function queueDialogs(steps) {
  const url = new URL(host.origin);
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: url.hostname,
        port: url.port,
        method: 'POST',
        path: '/__vl/dialogs',
        headers: { Host: url.host, 'X-Varnelith-Token': host.token, 'Content-Type': 'application/json' },
      },
      (res) => {
        res.resume();
        res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`queue: ${res.statusCode}`))));
      },
    );
    req.on('error', reject);
    req.end(JSON.stringify(steps));
  });
}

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

  await check('the progress of a real build never goes back, moves at least every 2 s and names the item', async () => {
    await call('update_project', { projectId, updates: { selected_paths: [material] } });
    await page.locator('[role="option"][aria-selected="true"]').click();
    await output.getByText(/^\d+ items will be converted$/).waitFor({ timeout: 20000 });
    // Every drawn percent, with when it was drawn and the item line beside it.
    await page.evaluate(() => {
      window.__drawn = [];
      const look = () => {
        const label = document.querySelector('.vl-progress-percent');
        const item = document.querySelector('[data-testid="build-progress-item"]');
        const entry = { t: performance.now(), percent: label ? parseFloat(label.textContent) : null, item: item ? item.textContent : null };
        const last = window.__drawn.at(-1);
        if (!last || last.percent !== entry.percent || last.item !== entry.item) window.__drawn.push(entry);
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await queueDialogs([]);
    await download.click();
    const instruction = page.getByRole('dialog', { name: 'Export your context' });
    await page.locator('[data-testid="build-progress-item"]').waitFor({ timeout: 30000 });
    await shot('interface-1-progress.png');
    await instruction.waitFor({ timeout: 120000 });
    const drawn = await page.evaluate(() => window.__drawn);
    const numbers = drawn.filter((d) => d.percent !== null);
    expect(numbers.length >= 10, `several percents were drawn: ${JSON.stringify(drawn)}`);
    for (let i = 1; i < numbers.length; i++) {
      expect(numbers[i].percent >= numbers[i - 1].percent, `never back: ${numbers[i - 1].percent} then ${numbers[i].percent}`);
    }
    const changes = numbers.filter((d, i) => i === 0 || d.percent !== numbers[i - 1].percent);
    const gaps = changes.slice(1).map((d, i) => Math.round(d.t - changes[i].t));
    const longest = Math.max(...gaps);
    console.log(`     ${changes.length} percents drawn from ${changes[0].percent} to ${changes.at(-1).percent}; longest gap ${longest} ms over ${Math.round(changes.at(-1).t - changes[0].t)} ms`);
    expect(longest <= 2000, `no gap over 2 s: ${JSON.stringify(gaps)}`);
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

  await check('in the dark theme the small buttons keep 4.5:1 for text and 3:1 for icons', async () => {
    await page.emulateMedia({ colorScheme: 'dark' });
    await until(() => page.evaluate(() => document.documentElement.classList.contains('dark')), 10000, 'the dark theme');
    await nav.getByRole('button', { name: /^Settings/ }).waitFor();
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Varnelith' }).click();
    await page.getByRole('region', { name: 'Context workspace' }).waitFor();
    await page.waitForTimeout(300);
    const measured = await page.evaluate(() => {
      const rgb = (text) => (text.match(/[\d.]+/g) || []).slice(0, 3).map(Number);
      const lum = ([r, g, b]) => {
        const c = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
      };
      const ratio = (a, b) => {
        const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
        return (x + 0.05) / (y + 0.05);
      };
      const background = (el) => {
        for (let e = el; e; e = e.parentElement) {
          const c = getComputedStyle(e).backgroundColor;
          if (c && !c.startsWith('rgba(0, 0, 0, 0)') && c !== 'transparent') return rgb(c);
        }
        return [255, 255, 255];
      };
      const out = {};
      const text = (name, el) => el && (out[name] = ratio(rgb(getComputedStyle(el).color), background(el)));
      const mark = (name, el) => {
        const shape = el && el.querySelector('svg [stroke]:not([stroke="none"]), svg [fill]:not([fill="none"])');
        if (!shape) return;
        const s = getComputedStyle(shape);
        const colour = s.stroke && s.stroke !== 'none' ? s.stroke : s.fill;
        out[name] = ratio(rgb(colour), background(el));
      };
      text('+ shortcut', [...document.querySelectorAll('.vl-add-link')].find((b) => b.textContent.includes('shortcut')));
      mark('project options', document.querySelector('.vl-project-options'));
      mark('settings gear', document.querySelector('.vl-rail-settings'));
      return out;
    });
    await shot('interface-8-dark.png');
    console.log(`     contrast: ${JSON.stringify(measured)}`);
    expect(measured['+ shortcut'] >= 4.5, `"+ shortcut" text: ${measured['+ shortcut']}`);
    expect(measured['project options'] >= 3, `the project options mark: ${measured['project options']}`);
    expect(measured['settings gear'] >= 3, `the settings gear: ${measured['settings gear']}`);
  });

  await check('the page logged no errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await app.close();
  rmSync(root, { recursive: true, force: true });
}

finish();

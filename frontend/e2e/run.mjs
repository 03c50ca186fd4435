// The app end to end: the test host serves the built front end with the real core, Debian's
// Chromium opens it, and the page drives the core. Screenshots go to the artifacts folder.
// Usage: node e2e/run.mjs PATH-TO-varnelith-test-host ARTIFACTS-FOLDER
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const [hostBinary, artifacts] = process.argv.slice(2);
if (!hostBinary || !artifacts) {
  console.error('usage: node e2e/run.mjs TEST-HOST ARTIFACTS-FOLDER');
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });

// The network is closed: these keep Chromium from trying to reach anything of its own.
const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const failures = [];
let passed = 0;
async function check(name, body) {
  const started = Date.now();
  try {
    await body();
    passed++;
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    failures.push(name);
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
  }
}
function expect(condition, message) {
  if (!condition) throw new Error(message);
}

function startHost(env) {
  const child = spawn(hostBinary, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error('the test host did not start')), 15000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve({ child, ...JSON.parse(line) });
    });
    child.once('exit', (code) => reject(new Error(`the test host ended with ${code}`)));
  });
}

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

const root = mkdtempSync(path.join(tmpdir(), 'vl-browser-'));
const env = {
  ...process.env,
  APPDATA: path.join(root, 'appdata'),
  HOME: path.join(root, 'home'),
  XDG_CONFIG_HOME: path.join(root, 'config'),
};
mkdirSync(env.HOME, { recursive: true });
const material = path.join(root, 'material');
mkdirSync(material);
writeFileSync(path.join(material, 'notes.md'), '# Notes\n\nA line of text for the pack.\n');
writeFileSync(path.join(material, 'table.csv'), 'name,value\nalpha,1\nbeta,2\n');

const host = await startHost(env);
const profile = mkdtempSync(path.join(tmpdir(), 'vl-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: CHROMIUM_FLAGS,
  viewport: { width: 1280, height: 800 },
});
const page = context.pages()[0] ?? (await context.newPage());
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(String(e)));
page.on('console', (m) => {
  if (m.type() === 'error') pageErrors.push(m.text());
});
const call = (cmd, args) => page.evaluate(([c, a]) => window.__VARNELITH__.invoke(c, a), [cmd, args]);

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
    await page.waitForFunction(
      async () => (await window.__VARNELITH__.invoke('list_projects', {})).length === 2,
      null,
      { timeout: 10000 },
    );
    await page.locator('[role="option"][aria-selected="true"]').waitFor();
    expect((await page.getByRole('option').count()) === 2, 'both projects are listed');
    const projects = await call('list_projects', {});
    projectId = projects.find((p) => p.project_id !== first.project_id).project_id;
    await page.waitForFunction(async (id) => (await window.__VARNELITH__.invoke('get_last_project_id', {})) === id, projectId, {
      timeout: 5000,
    });
  });

  await check('a build of the current project reaches the page as events', async () => {
    await call('update_project', { projectId, updates: { selected_paths: [material] } });
    // Every stage the output panel shows, as it changes.
    await page.evaluate(() => {
      window.__stages = [];
      const target = document.querySelector('[role="status"][data-stage]');
      new MutationObserver(() => window.__stages.push(target.dataset.stage)).observe(target, {
        attributes: true,
        attributeFilter: ['data-stage'],
      });
    });
    const built = await call('varnelith_project', { projectId, enableSummaries: false, forceFull: true });
    expect(built !== undefined, 'the build settles');
    const finished = await page
      .waitForFunction(() => window.__stages.includes('complete'), null, { timeout: 15000 })
      .then(() => true, () => false);
    const stages = await page.evaluate(() => window.__stages);
    expect(finished, `the build completed on the page; stages seen: ${JSON.stringify(stages)}`);
    for (const stage of ['scanning', 'processing', 'complete']) {
      expect(stages.includes(stage), `stage ${stage} seen in ${JSON.stringify(stages)}`);
    }
    await page.screenshot({ path: path.join(artifacts, 'browser-after-build.png') });
    const project = await call('load_project', { projectId });
    expect(project.varnelith_status === 'complete', 'the core saved the finished build');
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

  await check('the page logged no errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await context.close().catch(() => undefined);
  host.child.kill('SIGTERM');
  rmSync(profile, { recursive: true, force: true });
  rmSync(root, { recursive: true, force: true });
}

console.log(`${passed} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);

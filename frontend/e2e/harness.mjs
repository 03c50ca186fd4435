// What every browser run shares: Chromium's flags, the named checks and their tally, polling,
// and starting the test host.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// The three arguments every run takes; the artifacts folder is made if missing.
export function runArguments(script) {
  const [hostBinary, artifacts, documentsBinary] = process.argv.slice(2);
  if (!hostBinary || !artifacts || !documentsBinary) {
    console.error(`usage: node e2e/${script} TEST-HOST ARTIFACTS-FOLDER TEST-DOCUMENTS`);
    process.exit(2);
  }
  mkdirSync(artifacts, { recursive: true });
  return { hostBinary, artifacts, documentsBinary };
}

// A fresh folder for one run, and the user's private folders inside it (the home made) to put in
// the host's environment.
export function privateRoot(prefix) {
  const root = mkdtempSync(path.join(tmpdir(), prefix));
  const folders = {
    APPDATA: path.join(root, 'appdata'),
    HOME: path.join(root, 'home'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
  };
  mkdirSync(folders.HOME, { recursive: true });
  return { root, folders };
}

// Stand-ins for the file manager and the browser opener that write down what they were shown, one
// line a call, in `log`; the folder to put first on PATH.
export function standInOpeners(root, log) {
  const tools = path.join(root, 'tools');
  mkdirSync(tools);
  for (const name of ['gdbus', 'xdg-open']) {
    writeFileSync(path.join(tools, name), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n`);
    chmodSync(path.join(tools, name), 0o755);
  }
  return tools;
}

// The network is closed: these keep Chromium from trying to reach anything of its own.
export const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Named checks that go on after a failure; a failure leaves a screenshot of the page as it was.
export function createChecks(artifacts, currentPage) {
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
      await currentPage()
        ?.screenshot({ path: path.join(artifacts, `failed-${path.basename(process.argv[1], '.mjs')}-${failures.length}.png`) })
        .catch(() => undefined);
    }
  }
  // The tally, and the process's end with it.
  function finish() {
    console.log(`${passed} passed, ${failures.length} failed`);
    process.exit(failures.length === 0 ? 0 : 1);
  }
  return { check, finish, failures };
}

// Polls from here, so that the condition may await the host.
export async function until(condition, timeout, what) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// A port the program binds later, by number. Taken below the system's range for automatic ports
// (32768 and up here), so that no socket another test opens meanwhile is given it.
export async function freePort() {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const probe = http.createServer();
    const bound = await new Promise((resolve) => {
      probe.once('error', () => resolve(false));
      probe.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (bound) {
      await new Promise((resolve) => probe.close(resolve));
      return port;
    }
  }
  throw new Error('no free port below the automatic range');
}

// The test host with this environment; resolves with its first line (url, origin, token) and the child.
export function startHost(hostBinary, env) {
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

// The wall times in milliseconds of `runs` runs of a program, its process start included: the
// peer that a bench measures beside the application.
export function timeProgram(runs, file, args) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const started = process.hrtime.bigint();
    execFileSync(file, args, { maxBuffer: 64 << 20 });
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  return times;
}

// The test host with this environment and a browser on a page beside it; `close` ends both.
// Queues the answers of the next native dialogs on the test host, used in order.
export function queueDialogs(host, steps) {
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

export async function startApp(hostBinary, env, expected = null) {
  const host = await startHost(hostBinary, env);
  const browser = await openBrowser(expected);
  const close = async () => {
    await browser.close();
    host.child.kill('SIGTERM');
  };
  return { ...browser, host, close };
}

// Debian's Chromium on a fresh profile, one page of 1280 × 800; page errors and console errors
// (but those `expected` matches) are collected; `call` sends a command through the page's bridge.
export async function openBrowser(expected = null) {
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
    if (m.type() === 'error' && !(expected && expected.test(m.text()))) pageErrors.push(m.text());
  });
  const call = (cmd, args) => page.evaluate(([c, a]) => window.__VARNELITH__.invoke(c, a), [cmd, args]);
  // Closes the browser and removes its profile.
  const close = async () => {
    await context.close().catch(() => undefined);
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, pageErrors, call, close };
}

// The Email and Knowledge tabs end to end: the test host serves the built front end with the real
// core, whose Gmail, Microsoft Graph, sign-in and People addresses point at a fake of ours on
// 127.0.0.1 speaking their protocols; web pages come from the same fake. A calibre library and an
// Adobe Digital Editions folder are made by the test in the private home folder.
// Usage: node e2e/mail-knowledge.mjs TEST-HOST ARTIFACTS-FOLDER TEST-DOCUMENTS
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createChecks, runArguments, expect, freePort, privateRoot, standInOpeners, startApp, until } from './harness.mjs';

const { hostBinary, artifacts, documentsBinary } = runArguments('mail-knowledge.mjs');

let page = null;
const { check, finish } = createChecks(artifacts, () => page);

// --- the fake peer: Gmail, People, Microsoft sign-in, Graph, and web pages ---

const HOUR = 3_600_000;
const now = Date.now();
const b64url = (text) => Buffer.from(text).toString('base64url');
const pad = (n) => String(n).padStart(3, '0');

// 500 Gmail messages, newest first; the first three share one thread; every fifth comes from acme.example.
const gmail = [];
for (let i = 1; i <= 500; i++) {
  const acme = i % 5 === 0;
  gmail.push({
    id: `m${pad(i)}`,
    threadId: i <= 3 ? 't-three' : `t${pad(i)}`,
    internalDate: now - i * HOUR,
    from: acme ? `"Acme Partner ${i}" <p${i}@acme.example>` : `Sender ${i} <s${i}@mail.example>`,
    to: 'ada@gmail.example',
    subject: i === 7 ? '<img src=x onerror="window.__pwned=1">Quarterly figures' : `Message ${i}`,
    snippet: i === 7 ? '<b>not bold</b> & still text' : `Snippet of message ${i}`,
    labels: ['INBOX', ...(i >= 10 && i < 20 ? ['Label_1'] : []), ...(i === 30 ? ['Label_3'] : [])],
    attachment: i === 2,
  });
}
const gmailLabels = [
  { id: 'INBOX', name: 'INBOX', type: 'system' },
  { id: 'SENT', name: 'SENT', type: 'system' },
  { id: 'DRAFT', name: 'DRAFT', type: 'system' },
  { id: 'TRASH', name: 'TRASH', type: 'system' },
  { id: 'SPAM', name: 'SPAM', type: 'system' },
  { id: 'IMPORTANT', name: 'IMPORTANT', type: 'system' },
  { id: 'ARCHIVE', name: 'ARCHIVE', type: 'system' },
  { id: 'CATEGORY_SOCIAL', name: 'Social', type: 'system' },
  { id: 'Label_1', name: 'Work/Clients/Acme', type: 'user' },
  { id: 'Label_2', name: 'Work/Reports', type: 'user' },
  { id: 'Label_3', name: 'Personal', type: 'user' },
];
const headersOf = (m) => [
  { name: 'From', value: m.from },
  { name: 'To', value: m.to },
  { name: 'Subject', value: m.subject },
  { name: 'Date', value: new Date(m.internalDate).toUTCString() },
];
const gmailMeta = (m) => ({
  id: m.id,
  threadId: m.threadId,
  snippet: m.snippet,
  internalDate: String(m.internalDate),
  labelIds: m.labels,
  payload: { headers: headersOf(m) },
});
const gmailFull = (m) => ({
  ...gmailMeta(m),
  payload: {
    mimeType: 'multipart/mixed',
    headers: headersOf(m),
    parts: [
      { mimeType: 'text/plain', filename: '', body: { size: 20, data: b64url(`Body of ${m.subject}`) } },
      ...(m.attachment ? [{ mimeType: 'application/pdf', filename: 'minutes.pdf', body: { size: 2048, attachmentId: 'att-1' } }] : []),
    ],
  },
});
function gmailMatches(m, q) {
  return q
    .split(/\s+/)
    .filter(Boolean)
    .every((word) => {
      const domain = /^from:\*@(.+)$/.exec(word);
      if (domain) return m.from.toLowerCase().includes(`@${domain[1].toLowerCase()}`);
      const w = word.replace(/^"|"$/g, '').toLowerCase();
      return `${m.subject} ${m.snippet}`.toLowerCase().includes(w);
    });
}

// 30 Outlook messages in the inbox; the first two are one conversation.
const outlook = [];
for (let i = 1; i <= 30; i++) {
  outlook.push({
    id: `o${pad(i)}`,
    conversationId: i <= 2 ? 'conv-two' : `conv${pad(i)}`,
    subject: `Outlook note ${i}`,
    bodyPreview: `Preview of Outlook note ${i}`,
    receivedDateTime: new Date(now - i * 2 * HOUR).toISOString(),
    from: { emailAddress: { name: `Colleague ${i}`, address: `c${i}@contoso.example` } },
  });
}
const outlookFolders = [
  { id: 'f-inbox', displayName: 'Inbox' },
  { id: 'f-sent', displayName: 'Sent Items' },
  { id: 'f-proj', displayName: 'Projects' },
  { id: 'f-sync', displayName: 'Sync Issues' },
  { id: 'f-out', displayName: 'Outbox' },
];

const seen = [];
const webPage = (base) => `<!doctype html><html><head>
<meta property="og:title" content="Harbour &lt;script&gt;alert(1)&lt;/script&gt; tides explained">
<meta property="og:description" content="How the tide turns at noon in the old harbour.">
<meta property="og:image" content="${base}/img/harbour.png">
<title>Harbour</title></head><body><p>The tide turns.</p></body></html>`;

function json(res, status, value) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(value));
}

const fake = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const p = url.pathname;
  const q = url.searchParams;
  seen.push(`${req.method} ${req.url}`);
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    const base = `http://127.0.0.1:${fake.address().port}`;
    // People and Microsoft sign-in
    if (p === '/v1/people/me') return json(res, 200, { emailAddresses: [{ value: 'ada@gmail.example' }] });
    if (p === '/common/oauth2/v2.0/token' && req.method === 'POST') {
      return json(res, 200, { access_token: 'ms-access', refresh_token: 'ms-refresh', expires_in: 3600, scope: 'Mail.Read', token_type: 'Bearer' });
    }
    // Gmail
    const g = '/gmail/v1/users/me';
    if (p === `${g}/labels`) return json(res, 200, { labels: gmailLabels });
    if (p === `${g}/messages`) {
      const label = q.get('labelIds');
      const search = q.get('q') ?? '';
      const size = Number(q.get('maxResults') ?? 50);
      const from = Number(q.get('pageToken') ?? 0);
      const all = gmail.filter((m) => (label ? m.labels.includes(label) : true) && (!search || gmailMatches(m, search)));
      const page = all.slice(from, from + size);
      const next = from + size < all.length ? String(from + size) : undefined;
      return json(res, 200, { messages: page.map((m) => ({ id: m.id, threadId: m.threadId })), nextPageToken: next, resultSizeEstimate: all.length });
    }
    const msg = new RegExp(`^${g}/messages/([^/]+)$`).exec(p);
    if (msg) {
      const m = gmail.find((x) => x.id === decodeURIComponent(msg[1]));
      if (!m) return json(res, 404, { error: { code: 404, message: 'Not Found' } });
      return json(res, 200, q.get('format') === 'full' ? gmailFull(m) : gmailMeta(m));
    }
    const thread = new RegExp(`^${g}/threads/([^/]+)$`).exec(p);
    if (thread) {
      const id = decodeURIComponent(thread[1]);
      return json(res, 200, { id, messages: gmail.filter((m) => m.threadId === id).map(gmailFull) });
    }
    // Graph
    if (p === '/v1.0/me') return json(res, 200, { id: 'ms-user-1', mail: 'bob@outlook.example', userPrincipalName: 'bob@outlook.example' });
    if (p === '/v1.0/me/mailFolders') return json(res, 200, { value: outlookFolders });
    if (p === '/v1.0/me/mailFolders/inbox') return json(res, 200, outlookFolders[0]);
    const folder = /^\/v1\.0\/me\/mailFolders\/([^/]+)\/messages$/.exec(p);
    if (folder) return json(res, 200, { value: decodeURIComponent(folder[1]) === 'f-inbox' ? outlook : [] });
    if (p === '/v1.0/me/messages') {
      const filter = q.get('$filter') ?? '';
      const conv = /conversationId eq '([^']+)'/.exec(filter);
      const list = conv ? outlook.filter((m) => m.conversationId === conv[1]) : outlook;
      return json(res, 200, { value: list });
    }
    const one = /^\/v1\.0\/me\/messages\/([^/]+)$/.exec(p);
    if (one) {
      const m = outlook.find((x) => x.id === decodeURIComponent(one[1]));
      if (!m) return json(res, 404, { error: { code: 'ErrorItemNotFound', message: 'not found' } });
      return json(res, 200, {
        ...m,
        toRecipients: [{ emailAddress: { name: 'Bob', address: 'bob@outlook.example' } }],
        ccRecipients: [],
        hasAttachments: false,
        body: { contentType: 'text', content: `Body of ${m.subject}` },
      });
    }
    // web pages
    if (p === '/page/article') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end(webPage(base));
    }
    res.writeHead(404);
    res.end();
  });
});
await new Promise((resolve) => fake.listen(0, '127.0.0.1', resolve));
const fakeBase = `http://127.0.0.1:${fake.address().port}`;


// --- the private machine the host runs in ---

const { root, folders } = privateRoot('vl-mail-');
const opened = path.join(root, 'opened.txt');
const tools = standInOpeners(root, opened);
const home = folders.HOME;
const material = path.join(root, 'material');
execFileSync(documentsBinary, [material]);
const findFile = (dir, name) => {
  for (const entry of readdirSync(dir)) {
    const full = path.join(dir, entry);
    if (statSync(full).isDirectory()) {
      const found = findFile(full, name);
      if (found) return found;
    } else if (entry === name) return full;
  }
  return null;
};
const novel = findFile(material, 'novel.epub');
const ade = path.join(home, 'Documents', 'Digital Editions');
mkdirSync(ade, { recursive: true });
copyFileSync(novel, path.join(ade, 'novel.epub'));
const alternate = path.join(root, 'novel-corrected.epub');
copyFileSync(novel, alternate);

// A calibre library of three books; the covers are written once the browser can draw them.
const calibre = path.join(home, 'Calibre Library');
const calibreBooks = [
  { id: 1, title: 'zebra crossings', author: 'Ann Reed', pubdate: '2019-03-01T00:00:00+00:00', path: 'Ann Reed/zebra crossings (1)', cover: true },
  { id: 2, title: 'Atlas of <b>Tides</b>', author: 'Bo Lind', pubdate: '2001-07-15T00:00:00+00:00', path: 'Bo Lind/Atlas of Tides (2)', cover: true },
  { id: 3, title: 'Moorings', author: 'Cy Hale', pubdate: null, path: 'Cy Hale/Moorings (3)', cover: false },
];
mkdirSync(calibre, { recursive: true });
const sqlQuote = (v) => (v === null ? 'NULL' : `'${String(v).replace(/'/g, "''")}'`);
execFileSync('sqlite3', [
  path.join(calibre, 'metadata.db'),
  [
    'CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT NOT NULL, sort TEXT, pubdate TIMESTAMP, path TEXT NOT NULL, has_cover BOOL);',
    'CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL);',
    'CREATE TABLE books_authors_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, author INTEGER NOT NULL);',
    'CREATE TABLE data (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, format TEXT NOT NULL, name TEXT NOT NULL);',
    ...calibreBooks.flatMap((b) => [
      `INSERT INTO books VALUES (${b.id}, ${sqlQuote(b.title)}, ${sqlQuote(b.title)}, ${sqlQuote(b.pubdate)}, ${sqlQuote(b.path)}, ${b.cover ? 1 : 0});`,
      `INSERT INTO authors VALUES (${b.id}, ${sqlQuote(b.author)});`,
      `INSERT INTO books_authors_link VALUES (${b.id}, ${b.id}, ${b.id});`,
      `INSERT INTO data VALUES (${b.id}, ${b.id}, 'EPUB', 'book');`,
    ]),
  ].join('\n'),
]);
for (const b of calibreBooks) mkdirSync(path.join(calibre, b.path), { recursive: true });

const callbackPort = await freePort();
const env = {
  ...process.env,
  PATH: `${tools}:${process.env.PATH}`,
  ...folders,
  MICROSOFT_APPLICATION_CLIENT_ID: 'client-under-test',
  VARNELITH_TEST_ENDPOINTS: JSON.stringify({
    gmail: fakeBase,
    google_people: fakeBase,
    google_token: fakeBase,
    microsoft_login: fakeBase,
    graph: fakeBase,
    oauth_callback: `http://127.0.0.1:${callbackPort}`,
  }),
};


// The preview image of a web page is refused by the window's content policy; that is expected.
const app = await startApp(hostBinary, env, /Content Security Policy|img-src/);
const { host, pageErrors, call } = app;
page = app.page;
const shot = (name) => page.screenshot({ path: path.join(artifacts, name) });
const threadRows = () => page.locator('ul[aria-label="Threads"] > li');
// How many threads the list holds: a long list draws only the rows in view and says its length.
const threadCount = () =>
  page.locator('ul[aria-label="Threads"]').evaluateAll((lists) => {
    const list = lists[0];
    if (!list) return 0;
    const virtual = list.getAttribute('data-virtual-count');
    return virtual === null ? list.querySelectorAll(':scope > li').length : Number(virtual);
  });
const selectedPaths = async (projectId) => (await call('load_project', { projectId })).selected_paths;

try {
  let projectId = '';
  await check('the app opens its first project', async () => {
    await page.goto(host.url);
    await page.getByRole('option', { name: 'Project Untitled' }).waitFor({ timeout: 15000 });
    projectId = (await call('list_projects', {}))[0].project_id;
  });

  const emailTab = page.getByRole('tab', { name: /^Email/ });
  const knowledgeTab = page.getByRole('tab', { name: /^Knowledge/ });

  await check('without accounts the Email tab offers to connect, and a Microsoft sign-in connects one', async () => {
    await emailTab.click();
    await page.getByRole('heading', { name: 'Connect an account' }).waitFor({ timeout: 10000 });
    await shot('email-1-connect.png');
    await page.getByRole('button', { name: 'Connect Microsoft' }).click();
    let authorize = null;
    await until(
      () => {
        const text = existsSync(opened) ? readFileSync(opened, 'utf8') : '';
        authorize = /http:\/\/127\.0\.0\.1:\d+\/common\/oauth2\/v2\.0\/authorize\?[^\s'"]+/.exec(text)?.[0] ?? null;
        return !!authorize;
      },
      10000,
      'the sign-in page opened in the system browser',
    );
    const asked = new URL(authorize);
    const redirect = asked.searchParams.get('redirect_uri');
    expect(redirect === `http://127.0.0.1:${callbackPort}/callback`, `the return goes to our listener: ${redirect}`);
    // The browser comes back from the sign-in with a code.
    const back = await fetch(`${redirect}?code=the-code&state=${encodeURIComponent(asked.searchParams.get('state'))}`);
    expect(back.status === 200, `the listener took the return: ${back.status}`);
    await page.getByRole('button', { name: /Microsoft\s*bob@outlook\.example/ }).waitFor({ timeout: 15000 });
  });

  await check('Outlook: the inbox opens by itself, housekeeping folders are hidden', async () => {
    await until(async () => (await threadCount()) === 29, 15000, '29 Outlook threads');
    const nav = page.getByRole('navigation', { name: 'Mailbox navigation' });
    expect((await nav.getByRole('button', { name: 'Important' }).count()) === 0, 'Outlook has no Important row');
    await nav.getByRole('button', { name: 'Folders' }).click();
    const browser = page.getByRole('list', { name: 'Folders' });
    await browser.getByRole('button', { name: 'Projects' }).waitFor();
    const names = await browser.getByRole('button').allTextContents();
    expect(!names.some((n) => /Sync Issues|Outbox/i.test(n)), `hidden folders stay hidden: ${names}`);
    await nav.getByRole('button', { name: 'Folders' }).click();
    await threadRows().first().waitFor();
    await shot('email-2-outlook.png');
  });

  await check('a Google account joins, and its inbox fills to 500 messages in the background', async () => {
    const account = await call('store_google_oauth_tokens', {
      accessToken: 'g-access',
      refreshToken: 'g-refresh',
      expiresIn: 3600,
      scope: 'openid email https://www.googleapis.com/auth/gmail.readonly',
    });
    expect(account.email === 'ada@gmail.example', `stored: ${JSON.stringify(account)}`);
    // The accounts are asked of the core once per page; a reload reads them again.
    await page.reload();
    await page.getByRole('navigation', { name: 'Main navigation' }).waitFor({ timeout: 15000 });
    await emailTab.click();
    await page.getByRole('button', { name: /Google\s*ada@gmail\.example/ }).click();
    await threadRows().first().waitFor({ timeout: 15000 });
    // 500 messages, three of them in one thread: 498 rows once every page is in.
    await until(async () => (await threadCount()) === 498, 60000, 'all 498 threads of the inbox');
    const firstPage = seen.filter((s) => s.includes('/gmail/v1/users/me/messages?labelIds=INBOX'));
    expect(firstPage.length === 10, `ten pages of fifty were listed: ${firstPage.length}`);
    const list = page.locator('.vl-mail-list');
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await page.getByText('Message 500', { exact: true }).waitFor();
    await list.evaluate((el) => (el.scrollTop = 0));
    await shot('email-3-gmail-inbox.png');
  });

  await check('mail texts are shown as text, and a message opens in the preview', async () => {
    const row = page.locator('li[data-thread-id="t007"]');
    const subject = await row.locator('.vl-mail-subject').textContent();
    expect(subject === '<img src=x onerror="window.__pwned=1">Quarterly figures', `the subject as text: ${subject}`);
    expect((await row.locator('img, b').count()) === 0, 'no markup from the mailbox was built');
    expect((await page.evaluate(() => window.__pwned)) === undefined, 'nothing from the mailbox ran');
    const three = page.locator('li[data-thread-id="t-three"]');
    expect((await three.locator('.vl-mail-count').textContent()) === '3', 'the thread counts its three messages');
    await three.locator('.vl-mail-row-main').click();
    const preview = page.getByRole('article', { name: 'Message preview' });
    await preview.getByRole('heading', { name: 'Message 1' }).waitFor({ timeout: 10000 });
    await page.getByRole('button', { name: 'Expand thread' }).first().click();
    const inThread = page.locator('.vl-mail-thread-messages li');
    await inThread.nth(2).waitFor();
    await inThread.nth(1).click();
    await preview.getByText('Attachments (1)').waitFor({ timeout: 10000 });
    await preview.getByText('2.0 KB').waitFor();
    await shot('email-4-preview.png');
  });

  await check('the label tree leads to a nested label and its breadcrumb', async () => {
    await page.getByRole('button', { name: 'Expand accounts panel' }).click().catch(() => undefined);
    const nav = page.getByRole('navigation', { name: 'Mailbox navigation' });
    await nav.getByRole('button', { name: 'Labels' }).click();
    const labels = page.getByRole('list', { name: 'Labels' });
    await labels.getByRole('button', { name: 'Personal' }).waitFor();
    expect((await labels.getByRole('button', { name: 'Work' }).count()) === 1, 'Work is a folder segment');
    expect((await labels.getByRole('button', { name: 'ARCHIVE' }).count()) === 0, 'ARCHIVE is hidden');
    await labels.getByRole('button', { name: 'Work' }).click();
    await labels.getByRole('button', { name: 'Clients' }).click();
    await shot('email-5-label-browser.png');
    await labels.getByRole('button', { name: 'Acme' }).click();
    const crumb = page.getByRole('navigation', { name: 'Mailbox location' });
    await until(async () => (await crumb.textContent()).replace(/\s+/g, ' ').trim() === 'Labels > Work > Clients', 5000, 'the breadcrumb');
    await until(async () => (await threadCount()) === 10, 15000, 'the ten threads of the label');
    const asked = seen.filter((s) => s.includes('labelIds=Label_1'));
    expect(asked.length === 1, `the label was listed once: ${asked}`);
    await nav.getByRole('button', { name: 'Inbox' }).click();
    await until(async () => (await threadCount()) === 498, 60000, 'the inbox again');
  });

  await check('a search scrolls on page by page until no more results', async () => {
    const field = page.getByRole('textbox', { name: 'Search', exact: true });
    await field.fill('@Acme.example');
    await until(async () => (await threadCount()) === 12, 10000, 'the first twelve results');
    const searched = seen.filter((s) => s.includes('q=from%3A%2A%40acme.example'));
    expect(searched.length === 1 && !searched[0].includes('labelIds'), `one search over the whole mailbox: ${searched}`);
    const list = page.locator('.vl-mail-list');
    await until(
      async () => {
        await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
        return (await page.getByText('No more results').count()) === 1;
      },
      30000,
      'the end of the results',
    );
    expect((await threadCount()) === 100, `every acme message is listed: ${await threadCount()}`);
    await shot('email-6-search.png');
    await page.getByRole('button', { name: 'Clear search' }).click();
    await until(async () => (await threadCount()) === 498, 30000, 'the inbox after clearing');
  });

  await check('ticked threads enter the selection, the summary and the selected-only list', async () => {
    // The search left the list scrolled down; only the rows in view are drawn.
    await page.locator('ul[aria-label="Threads"]').evaluate((list) => list.parentElement.scrollTo(0, 0));
    await page.locator('li[data-thread-id="t-three"]').getByRole('checkbox', { name: 'Select thread for context' }).check();
    await page.locator('li[data-thread-id="t010"]').getByRole('checkbox', { name: 'Select thread for context' }).check();
    await page.getByText('2 threads selected for context').waitFor({ timeout: 5000 });
    await until(async () => (await selectedPaths(projectId)).length === 2, 10000, 'the selection saved');
    const paths = (await selectedPaths(projectId)).sort();
    const google = (await call('get_connected_accounts', {})).find((a) => a.provider === 'google').account_id;
    const expected = [`email-thread://google/${google}/t-three`, `email-thread://google/${google}/t010`];
    expect(JSON.stringify(paths) === JSON.stringify(expected), `thread URIs: ${paths}`);
    // The summary scan counts them on the tab.
    await emailTab.locator('.vl-count-badge', { hasText: '2' }).waitFor({ timeout: 15000 });
    await page.getByRole('complementary', { name: 'Output' }).getByText('2 email threads (4 emails)').waitFor({ timeout: 15000 });
    await page.getByRole('button', { name: 'Show selected only' }).click();
    await page.getByText('Showing selected emails only.').waitFor();
    const section = page.getByRole('list', { name: 'Gmail – ada' });
    await until(async () => (await section.locator(':scope > li').count()) === 2, 10000, 'two ticked threads listed');
    await shot('email-7-selected-only.png');
    await section.locator('li[data-thread-id="t010"]').getByRole('checkbox').click();
    await until(async () => (await section.locator(':scope > li').count()) === 1, 10000, 'one left after unticking');
    await page.getByRole('button', { name: 'Back to all emails' }).click();
    await page.getByText('1 thread selected for context').waitFor();
  });

  await check('a web source is refused with a scheme that is not the web, added with one that is, selected and shows its preview', async () => {
    await knowledgeTab.click();
    await page.getByText('Nothing here yet. Add your first online source above.').waitFor({ timeout: 10000 });
    const field = page.getByRole('textbox', { name: 'Add a website, article, or other link' });
    await field.fill('ftp://files.example/article');
    await page.getByRole('button', { name: 'Add' }).click();
    await page.getByText('Only web addresses (http:// or https://) can be added.').waitFor();
    await field.fill(`${fakeBase}/page/article`);
    await field.press('Enter');
    const card = page.locator('.vl-know-web-card');
    await card.waitFor({ timeout: 10000 });
    await card.getByText('Loading…').waitFor({ state: 'detached', timeout: 15000 });
    const stored = await call('list_online_sources', { projectId });
    // The core keeps the attribute as the page wrote it; the card shows exactly that text.
    const title = await card.locator('.vl-know-title').textContent();
    expect(title === stored[0].og_title && title.includes('&lt;script&gt;'), `the title as text: ${title} / ${JSON.stringify(stored)}`);
    await card.getByText('How the tide turns at noon in the old harbour.').waitFor();
    expect((await card.locator('script').count()) === 0, 'the title stays text');
    expect((await card.getByText('Loading…').count()) === 0, 'the preview has arrived');
    expect((await card.getAttribute('aria-pressed')) === 'true', 'the new source is selected');
    const id = await card.getAttribute('data-source-id');
    await until(async () => (await selectedPaths(projectId)).includes(`web://${id}`), 10000, 'web source in the selection');
    await page.getByRole('button', { name: /Online/ }).locator('.vl-know-dot').waitFor();
    // The summary counts it on the tab.
    await knowledgeTab.locator('.vl-count-badge', { hasText: '1' }).waitFor({ timeout: 15000 });
    await shot('knowledge-1-online.png');
  });

  await check('calibre books are listed by title with the covers the core made', async () => {
    // The covers: JPEG files drawn by the browser.
    const jpeg = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 120;
      canvas.height = 180;
      const g = canvas.getContext('2d');
      g.fillStyle = '#2f6f8f';
      g.fillRect(0, 0, 120, 180);
      g.fillStyle = '#f4d35e';
      g.fillRect(15, 60, 90, 40);
      return canvas.toDataURL('image/jpeg', 0.9).split(',')[1];
    });
    for (const b of calibreBooks) if (b.cover) writeFileSync(path.join(calibre, b.path, 'cover.jpg'), Buffer.from(jpeg, 'base64'));

    await page.getByRole('button', { name: /E-Books/ }).click();
    const grid = page.locator('.vl-know-grid');
    await grid.locator('.vl-know-book').nth(2).waitFor({ timeout: 15000 });
    const titles = await grid.locator('.vl-know-book .vl-know-title').allTextContents();
    expect(JSON.stringify(titles) === JSON.stringify(['Atlas of <b>Tides</b>', 'Moorings', 'zebra crossings']), `sorted by title, as text: ${titles}`);
    const covers = await grid.locator('.vl-know-cover img').evaluateAll((imgs) => imgs.map((i) => [i.getAttribute('src').slice(0, 23), i.naturalWidth]));
    expect(covers.length === 2 && covers.every(([src, w]) => src === 'data:image/jpeg;base64,' && w === 120), `two covers drawn: ${JSON.stringify(covers)}`);
    const zebra = grid.locator('.vl-know-book', { hasText: 'zebra crossings' });
    expect((await zebra.locator('.vl-know-year').textContent()) === '2019', 'the year line');
    expect((await grid.locator('.vl-know-book', { hasText: 'Moorings' }).locator('.vl-know-year').count()) === 0, 'no year without a date');
    await zebra.click();
    await until(async () => (await selectedPaths(projectId)).some((p) => /^calibre:\/\/[0-9a-f]{64}\/1$/.test(p)), 10000, 'calibre book selected');
    await knowledgeTab.locator('.vl-count-badge', { hasText: '2' }).waitFor({ timeout: 15000 });
    await shot('knowledge-2-calibre.png');
  });

  await check('the Adobe Digital Editions library lists its book, and an EPUB override is set and cleared', async () => {
    await page.getByRole('button', { name: 'Calibre' }).click();
    await page.getByRole('option', { name: 'Adobe Digital Editions' }).click();
    const book = page.locator('.vl-know-book', { hasText: 'Sea Novel' });
    await book.waitFor({ timeout: 10000 });
    await shot('knowledge-3-ade.png');
    const [listed] = await call('list_epub_books', { projectId });
    const uri = `epub://${listed.library_fingerprint}/${listed.epub_id}`;
    await call('set_epub_override', { projectId, epubUri: uri, overrideFilePath: alternate });
    let overrides = await call('list_epub_overrides', { projectId });
    expect(overrides.length === 1 && overrides[0].epub_uri === uri && overrides[0].override_file_path === alternate, `set: ${JSON.stringify(overrides)}`);
    const refused = await page.evaluate(
      ([id]) => window.__VARNELITH__.invoke('set_epub_override', { projectId: id, epubUri: 'calibre://x/1', overrideFilePath: '/nope' }).then(() => 'answered', (e) => e),
      [projectId],
    );
    expect(/epub:\/\//.test(String(refused)), `a foreign identifier is refused: ${refused}`);
    await call('clear_epub_override', { projectId, epubUri: uri });
    overrides = await call('list_epub_overrides', { projectId });
    expect(overrides.length === 0, `cleared: ${JSON.stringify(overrides)}`);
  });

  await check('the page logged no errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('\n'));
  });
} finally {
  await app.close();
  fake.close();
  rmSync(root, { recursive: true, force: true });
}

finish();

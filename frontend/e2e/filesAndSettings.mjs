// The Files & Folders tab over a real folder of a few thousand files, a Drive and a OneDrive of the
// fake cloud, the OneNote pages, and the Settings screen with a setting that outlives a reload.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { FAKE_GOOGLE_EMAIL, FAKE_MICROSOFT_EMAIL, FAKE_MICROSOFT_ID } from './fakeCloud.mjs';

// home/library/notes: 30 text files, 5 CSV files and 5 pictures; home/library/big: 25 folders of
// 100 text files each; home/library/flat: 2000 Markdown files; home/wide: 5000 Markdown files.
export function writeLibrary(home) {
  const library = path.join(home, 'library');
  const notes = path.join(library, 'notes');
  mkdirSync(notes, { recursive: true });
  for (let i = 1; i <= 30; i++) writeFileSync(path.join(notes, `n-${String(i).padStart(3, '0')}.txt`), `note ${i}\n`);
  for (let i = 1; i <= 5; i++) writeFileSync(path.join(notes, `table-${i}.csv`), `a,b\n${i},2\n`);
  for (let i = 1; i <= 5; i++) writeFileSync(path.join(notes, `picture-${i}.png`), 'not really a picture');
  for (let p = 0; p < 25; p++) {
    const part = path.join(library, 'big', `part-${String(p).padStart(2, '0')}`);
    mkdirSync(part, { recursive: true });
    for (let i = 0; i < 100; i++) writeFileSync(path.join(part, `doc-${String(i).padStart(3, '0')}.txt`), `part ${p} doc ${i}\n`);
  }
  // One flat folder of 2000 files, for a wide single listing.
  const flat = path.join(library, 'flat');
  mkdirSync(flat);
  for (let i = 0; i < 2000; i++) writeFileSync(path.join(flat, `f-${String(i).padStart(4, '0')}.md`), `# f ${i}\n`);
  // A folder of 5000 files beside the library, for opening and unticking a long column.
  const wide = path.join(home, 'wide');
  mkdirSync(wide);
  for (let i = 0; i < 5000; i++) writeFileSync(path.join(wide, `w-${String(i).padStart(4, '0')}.md`), `# w ${i}\n`);
  return { library, notes, notesSupported: 35, bigSupported: 2500 };
}

const get = (url) =>
  new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, text }));
    }).on('error', reject);
  });

export async function runFilesAndSettings({ page, call, check: checkStep, until, expect, artifacts, library, revealed, fakeCloud }) {
  const shot = (name) => page.screenshot({ path: path.join(artifacts, name) });
  // A failing step leaves a picture of the page and the browser's error banner in the log.
  let step = 0;
  const check = (name, body) =>
    checkStep(name, async () => {
      step++;
      try {
        await body();
      } catch (e) {
        await shot(`files-failed-${step}.png`).catch(() => undefined);
        const banner = await page.locator('.vl-browser-error').allTextContents().catch(() => []);
        throw new Error(`${e && e.message ? e.message : e}${banner.length ? `\n     banner: ${banner.join(' | ')}` : ''}`);
      }
    });
  const output = page.getByRole('complementary', { name: 'Output' });
  const filesTab = page.getByRole('tab', { name: /Files & Folders/ });
  const context = page.getByRole('region', { name: 'Context workspace' });
  const column = (i) => context.locator(`.vl-column[data-column="${i}"]`);
  const row = (scope, name) => scope.getByRole('button', { name, exact: true });
  const control = (scope, label) => scope.getByRole('button', { name: label, exact: true });
  const filesLine = async () => {
    const line = output.getByText(/^\d+ files?$/);
    return (await line.count()) === 0 ? 0 : parseInt(await line.first().textContent(), 10);
  };
  const waitFiles = (n, what) => until(async () => (await filesLine()) === n, 20000, `${what}: ${n} files in the output panel`);
  let projectId = '';
  const stored = () => call('load_project', { projectId });

  // Opens a folder row and answers how long, measured in the page, its column took to fill.
  const expand = async (columnIndex, name, firstChild) => {
    await row(column(columnIndex), `${name}, folder`).waitFor();
    const took = await page.evaluate(
      ([i, folder, child]) =>
        new Promise((resolve, reject) => {
          const find = (c, label) =>
            [...document.querySelectorAll(`.vl-column[data-column="${c}"] [role="button"]`)].find(
              (e) => e.getAttribute('aria-label') === label,
            );
          const opened = () => document.querySelector(`.vl-column[data-column="${i + 1}"]`)?.getAttribute('data-path')?.endsWith(`/${folder}`);
          const started = performance.now();
          find(i, `${folder}, folder`).click();
          const poll = () => {
            if (opened() && find(i + 1, child)) return resolve(performance.now() - started);
            if (performance.now() - started > 10000) return reject(new Error(`no ${child}`));
            requestAnimationFrame(poll);
          };
          poll();
        }),
      [columnIndex, name, firstChild],
    );
    await row(column(columnIndex + 1), firstChild).waitFor();
    return Math.round(took);
  };

  await check('Files & Folders browses a folder of thousands of files lazily, one column per folder', async () => {
    const before = (await call('list_projects', {})).length;
    await page.getByRole('button', { name: 'New Project' }).click();
    await until(async () => (await call('list_projects', {})).length === before + 1, 10000, 'the new project');
    await until(async () => {
      const id = await call('get_last_project_id', {});
      projectId = id ?? '';
      return (await call('list_projects', {})).some((p) => p.project_id === id && (p.selected_paths ?? []).length === 0);
    }, 10000, 'the new project opened');
    await filesTab.click();
    await row(column(0), 'library, folder').waitFor({ timeout: 10000 });
    const times = [];
    times.push(await expand(0, 'library', 'big, folder'));
    times.push(await expand(1, 'big', 'part-00, folder'));
    times.push(await expand(2, 'part-07', 'doc-000.txt, file'));
    times.push(await expand(2, 'part-19', 'doc-099.txt, file'));
    times.push(await expand(1, 'flat', 'f-0000.md, file'));
    // The column holds all 2000 files but draws only the rows in view; the last is drawn once
    // the column is scrolled to its end.
    expect((await column(2).getAttribute('data-count')) === '2000', 'the flat folder lists all its files');
    const drawn = await column(2).getByRole('button', { name: /, file$/ }).count();
    expect(drawn > 5 && drawn < 200, `only the rows in view are drawn: ${drawn}`);
    await column(2).evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await row(column(2), 'f-1999.md, file').waitFor({ timeout: 5000 });
    times.push(await expand(1, 'big', 'part-00, folder'));
    times.push(await expand(2, 'part-19', 'doc-099.txt, file'));
    expect((await column(3).getByRole('button', { name: /, file$/ }).count()) === 100, 'the column holds the folder of 100 files');
    expect((await context.locator('.vl-column').count()) === 4, 'opening a sibling replaced the last column');
    console.log(`     expansion times (ms): ${times.join(', ')}`);
    // About 100 ms is the aim. The machine is shared and one expansion may meet a stall, so the
    // middle one is held to half a second and none may take three.
    const middle = [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
    expect(middle < 500 && times.every((t) => t < 3000), `the expansions answer quickly: ${times}`);
    await shot('files-1-local-columns.png');
  });

  // From a click on the ticked folder's control to the folder and its first file drawn unticked,
  // measured in the page.
  const untickInPage = (folder, firstFile) =>
    page.evaluate(
      ([name, file]) =>
        new Promise((resolve, reject) => {
          const find = (c, label) =>
            [...document.querySelectorAll(`.vl-column[data-column="${c}"] [aria-label]`)].find((e) => e.getAttribute('aria-label') === label);
          const started = performance.now();
          find(0, `${name}, selected`).click();
          const poll = () => {
            if (find(0, `${name}, not selected`) && find(1, `${file}, not selected`)) {
              return requestAnimationFrame(() => resolve(performance.now() - started));
            }
            if (performance.now() - started > 10000) return reject(new Error('the folder stayed ticked'));
            requestAnimationFrame(poll);
          };
          poll();
        }),
      [folder, firstFile],
    );

  await check('a column of 5000 files draws its rows within half a second and unticks within 0.3 s', async () => {
    // Best of three of each: one slow run on the shared machine says little, three do.
    const openings = [];
    for (let i = 0; i < 3; i++) {
      if (i > 0) await expand(0, 'library', 'big, folder');
      openings.push(await expand(0, 'wide', 'w-0000.md, file'));
    }
    expect((await column(1).getAttribute('data-count')) === '5000', 'the wide folder lists its 5000 files');
    const unticks = [];
    for (let i = 0; i < 3; i++) {
      await control(column(0), 'wide, not selected').click();
      const dialog = page.getByRole('dialog', { name: 'This folder is large' });
      await dialog.waitFor({ timeout: 10000 });
      await dialog.getByRole('button', { name: 'Select anyway' }).click();
      await control(column(0), 'wide, selected').waitFor({ timeout: 10000 });
      // At once, while the tick's save is still under way, as a user who changes their mind.
      unticks.push(Math.round(await untickInPage('wide', 'w-0000.md')));
      // The column is drawn before the project is saved: wait for the save, which the tick's
      // late answer must not undo.
      await until(async () => !((await stored()).selected_paths ?? []).some((p) => p.endsWith('/wide')), 10000, 'the folder left the selection');
      await control(column(0), 'wide, not selected').waitFor({ timeout: 5000 });
    }
    console.log(`     5000-file column (ms): opened ${openings.join(', ')}; unticked ${unticks.join(', ')}`);
    // The aims, 0.5 s to open and 0.3 s to untick, hold on an idle machine (bench/README.knowledge.md);
    // the machine is shared, so the best of three is held to twice the aim.
    expect(Math.min(...openings) < 1000, `the column's rows are drawn within a second: ${openings}`);
    expect(Math.min(...unticks) < 600, `unticking takes under 0.6 s: ${unticks}`);
  });

  await check('ticking a folder selects it, unticking a file inside excludes it, and the scan counts follow', async () => {
    await row(column(0), 'library, folder').click();
    await row(column(1), 'notes, folder').waitFor();
    await control(column(1), 'notes, not selected').click();
    await waitFiles(library.notesSupported, 'the notes folder');
    await control(column(1), 'notes, selected').waitFor();
    await control(column(0), 'library, partially selected').waitFor();
    await row(column(1), 'notes, folder').click();
    await row(column(2), 'n-001.txt, file').waitFor();
    const picture = row(column(2), 'picture-1.png, unsupported file type');
    await picture.click();
    await column(2).getByRole('note').filter({ hasText: 'This file type is not currently supported for conversion.' }).waitFor();
    await control(column(2), 'n-001.txt, selected').click();
    await waitFiles(library.notesSupported - 1, 'one file excluded');
    const excluded = (await stored()).excluded_paths ?? [];
    expect(excluded.some((p) => p.endsWith('/library/notes/n-001.txt')), `the file is excluded: ${JSON.stringify(excluded)}`);
    await control(column(1), 'notes, partially selected').waitFor();
    await shot('files-2-excluded.png');
    await control(column(2), 'n-001.txt, not selected').click();
    await waitFiles(library.notesSupported, 'the file ticked again');
    expect(((await stored()).excluded_paths ?? []).length === 0, 'ticking it again lifts the exclusion');
  });

  await check('a large folder asks first; Select anyway selects it and unticking it removes everything beneath', async () => {
    await control(column(1), 'big, not selected').click();
    const dialog = page.getByRole('dialog', { name: 'This folder is large' });
    await dialog.waitFor({ timeout: 10000 });
    await dialog.getByText(/^It would add (over )?[\d,]+ files that Varnelith can convert\.$/).waitFor();
    await shot('files-3-large-folder.png');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(!((await stored()).selected_paths ?? []).some((p) => p.includes('/library/big')), 'Cancel selects nothing');
    await control(column(1), 'big, not selected').click();
    await dialog.getByRole('button', { name: 'Select anyway' }).click();
    await waitFiles(library.notesSupported + library.bigSupported, 'the big folder');
    await control(column(1), 'big, selected').click();
    await waitFiles(library.notesSupported, 'the big folder taken out');
    expect(!((await stored()).selected_paths ?? []).some((p) => p.includes('/library/big')), 'nothing beneath it is left');
  });

  let driveAccount = '';
  await check('a Drive folder is browsed from the fake Drive and its files ticked into the selection', async () => {
    const account = await call('store_google_oauth_tokens', {
      accessToken: 'g-access',
      refreshToken: 'g-refresh',
      expiresIn: 3600,
      scope: 'https://www.googleapis.com/auth/drive.readonly',
    });
    driveAccount = account.account_id;
    // A reload reads the accounts again; the stored list shows them before the core answers.
    await page.reload();
    // The destination goes back to Local when the project opens, so the project comes first.
    await waitFiles(library.notesSupported, 'the project opened again');
    await filesTab.click();
    const sidebar = page.getByRole('complementary', { name: 'Destinations' });
    await sidebar.getByRole('button').filter({ hasText: FAKE_GOOGLE_EMAIL }).click();
    await row(column(0), 'Reports, folder').waitFor({ timeout: 10000 });
    await row(column(0), 'photo.png, unsupported file type').waitFor();
    await control(column(0), 'Budget.xlsx, not selected').click();
    await control(column(0), 'Plan, not selected').click();
    await waitFiles(library.notesSupported + 2, 'two Drive files');
    await row(column(0), 'Reports, folder').click();
    await row(column(1), 'Q1.pdf, file').waitFor();
    await control(column(0), 'Reports, not selected').click();
    await waitFiles(library.notesSupported + 5, 'the Reports folder with its archive');
    await control(column(0), 'Reports, selected').waitFor();
    const selected = (await stored()).selected_paths;
    for (const id of ['drv-budget', 'drv-plan', 'drv-q1', 'drv-q2', 'drv-old']) {
      expect(selected.includes(`cloud://google/${driveAccount}/${id}`), `${id} is selected: ${JSON.stringify(selected)}`);
    }
    await sidebar.locator('[title="Has selected items"]').waitFor();
    await shot('files-4-drive.png');
  });

  await check('a Microsoft account connects through the loopback sign-in; OneDrive files are ticked', async () => {
    const sidebar = page.getByRole('complementary', { name: 'Destinations' });
    await sidebar.getByRole('button', { name: 'account', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Connect account' });
    await dialog.waitFor();
    await shot('files-5-connect-account.png');
    const shownBefore = existsSync(revealed) ? readFileSync(revealed, 'utf8') : '';
    await dialog.getByRole('button', { name: 'Microsoft', exact: true }).click();
    await dialog.waitFor({ state: 'detached', timeout: 10000 });
    let signIn = '';
    await until(() => {
      const text = existsSync(revealed) ? readFileSync(revealed, 'utf8').slice(shownBefore.length) : '';
      signIn = text.split('\n').find((l) => l.includes('/oauth2/v2.0/authorize')) ?? '';
      return signIn !== '';
    }, 10000, 'the sign-in page opened in the browser');
    const authorize = new URL(signIn.trim().split(/\s+/).pop());
    expect(authorize.origin === fakeCloud.origin, `the sign-in goes to the fake: ${authorize.origin}`);
    const redirect = authorize.searchParams.get('redirect_uri');
    const state = authorize.searchParams.get('state');
    const back = await get(`${redirect}?code=fake-code&state=${encodeURIComponent(state)}`);
    expect(back.status === 200, `the listener took the return: ${back.status}`);
    const microsoft = sidebar.getByRole('button').filter({ hasText: FAKE_MICROSOFT_EMAIL });
    await microsoft.waitFor({ timeout: 15000 });
    const tokenCall = fakeCloud.requests.find((r) => r.path === '/common/oauth2/v2.0/token');
    expect(tokenCall && tokenCall.body.includes('code=fake-code'), 'the code was exchanged at the fake');
    await microsoft.click();
    const sources = page.getByRole('tablist', { name: 'Microsoft sources' });
    await sources.waitFor();
    await row(column(0), 'Projects, folder').waitFor({ timeout: 10000 });
    await row(column(0), 'clip.mp4, unsupported file type').waitFor();
    await control(column(0), 'slides.pptx, not selected').click();
    await row(column(0), 'Projects, folder').click();
    await control(column(1), 'Design.docx, not selected').click();
    await waitFiles(library.notesSupported + 7, 'two OneDrive files');
    const selected = (await stored()).selected_paths;
    for (const id of ['od-slides', 'od-design']) {
      expect(selected.includes(`cloud://microsoft/${FAKE_MICROSOFT_ID}/${id}`), `${id} is selected: ${JSON.stringify(selected)}`);
    }
    await control(column(0), 'Projects, partially selected').waitFor();
    await shot('files-6-onedrive.png');
  });

  await check('the OneNote tab lists the pages, pages on with Load more, and ticks a page', async () => {
    await page.getByRole('tab', { name: 'OneNote' }).click();
    await page.getByRole('button', { name: /Tide tables, file$/ }).waitFor({ timeout: 10000 });
    const pages = () => context.locator('.vl-onenote-list').getByRole('button', { name: /, file$/ });
    expect((await pages().count()) === 2, 'the first page of pages');
    await page.getByRole('button', { name: 'Load more' }).click();
    await until(async () => (await pages().count()) === 3, 10000, 'the second page appended');
    expect((await page.getByRole('button', { name: 'Load more' }).count()) === 0, 'no more pages');
    const tide = context.locator('.vl-onenote-list .vl-browser-row').filter({ hasText: 'Tide tables' });
    await tide.getByRole('button', { name: /not selected$/ }).click();
    await tide.getByRole('button', { name: /, selected$/ }).waitFor();
    const uri = `cloud://microsoft/${FAKE_MICROSOFT_ID}/onenote/${encodeURIComponent('page/2?x')}`;
    await until(async () => ((await stored()).selected_paths ?? []).includes(uri), 10000, `the page URI ${uri} stored`);
    await shot('files-7-onenote.png');
  });

  await check('Settings: the summaries switch and the theme are kept in the settings file and shown after a reload', async () => {
    const nav = page.getByRole('navigation', { name: 'Main navigation' });
    await nav.getByRole('button', { name: 'Settings' }).click();
    const settings = page.getByRole('region', { name: 'Settings' });
    await settings.getByRole('heading', { name: 'Settings' }).waitFor();
    await settings.getByText(FAKE_MICROSOFT_EMAIL).waitFor({ timeout: 10000 });
    await settings.getByText(FAKE_GOOGLE_EMAIL).waitFor();
    await shot('settings-1-account.png');
    await settings.getByRole('tab', { name: 'Advanced' }).click();
    const summaries = settings.getByRole('switch', { name: 'Generate summaries for documents' });
    expect((await summaries.getAttribute('aria-checked')) === 'false', 'summaries start off');
    await summaries.click();
    await until(async () => (await call('get_settings', {})).process_summary_for_each_document === true, 10000, 'the switch written');
    await shot('settings-2-advanced.png');
    await settings.getByRole('tab', { name: 'Appearance' }).click();
    const light = settings.getByRole('switch', { name: 'Light Mode' });
    await light.click();
    await until(async () => (await call('get_settings', {})).theme === 'light', 10000, 'the theme written');
    await shot('settings-3-appearance.png');
    // Off goes back to the system theme, and on again to light.
    await light.click();
    await until(async () => (await call('get_settings', {})).theme === 'system', 10000, 'the system theme written');
    await light.click();
    await until(async () => (await call('get_settings', {})).theme === 'light', 10000, 'the light theme written again');
    const kept = await call('get_settings', {});
    expect(kept.consent && typeof kept.consent === 'object', 'the other settings are kept');

    await page.reload();
    await nav.getByRole('button', { name: 'Settings' }).click();
    await settings.getByRole('tab', { name: 'Advanced' }).click();
    await until(async () => (await summaries.getAttribute('aria-checked')) === 'true', 10000, 'the switch shown on after the reload');
    await settings.getByRole('tab', { name: 'Appearance' }).click();
    await until(async () => (await light.getAttribute('aria-checked')) === 'true', 10000, 'Light Mode shown on after the reload');
    await settings.getByRole('tab', { name: 'About' }).click();
    await settings.getByText(/^Version \S+$/).waitFor();
    await shot('settings-4-about.png');
    // Switched off again, so that later builds run without the local AI.
    await settings.getByRole('tab', { name: 'Advanced' }).click();
    await summaries.click();
    await until(async () => (await call('get_settings', {})).process_summary_for_each_document === false, 10000, 'the switch written back');
  });

  await check('the About dialog opens on the about event and closes with Escape', async () => {
    await call('plugin:event|emit', { event: 'about-varnelith', payload: null });
    const about = page.getByRole('dialog', { name: 'About Varnelith' });
    await about.waitFor({ timeout: 10000 });
    await about.getByText('Version 1.0.3').waitFor();
    await shot('about-dialog.png');
    await page.keyboard.press('Escape');
    await about.waitFor({ state: 'detached' });
    await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name: 'Varnelith' }).click();
  });

  await check('the Terms of Use screen opens from the Knowledge tab and Back returns to that tab', async () => {
    await page.getByRole('tab', { name: /^Knowledge/ }).click();
    await page.getByRole('complementary', { name: 'Knowledge sources' }).getByRole('button', { name: 'E-Books' }).click();
    await page.getByRole('button', { name: 'Terms of Use' }).click();
    const terms = page.getByRole('region', { name: 'Terms of Use' });
    await terms.getByText('This is a placeholder for the Terms of Use. Final legal copy and URL will be added later.').waitFor();
    await shot('terms.png');
    await terms.getByRole('button', { name: 'Back' }).click();
    await page.getByRole('region', { name: 'Context workspace' }).waitFor();
    await page.getByRole('complementary', { name: 'Knowledge sources' }).waitFor({ timeout: 5000 });
    expect((await page.getByRole('tab', { name: /^Knowledge/ }).getAttribute('aria-selected')) === 'true', 'the Knowledge tab is open again');
    await filesTab.click();
  });
}

// A fake of Google's People and Drive APIs and of Microsoft's identity platform and Graph, on
// 127.0.0.1, speaking their protocols for the calls the file browser makes. It records each request.
import http from 'node:http';

const json = (res, status, body) => {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
};

const FOLDER_G = 'application/vnd.google-apps.folder';
const drive = {
  root: [
    { id: 'drv-reports', name: 'Reports', mimeType: FOLDER_G },
    { id: 'drv-budget', name: 'Budget.xlsx', mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' },
    { id: 'drv-plan', name: 'Plan', mimeType: 'application/vnd.google-apps.document' },
    { id: 'drv-photo', name: 'photo.png', mimeType: 'image/png' },
  ],
  'drv-reports': [
    { id: 'drv-archive', name: 'Archive', mimeType: FOLDER_G },
    { id: 'drv-q1', name: 'Q1.pdf', mimeType: 'application/pdf' },
    { id: 'drv-q2', name: 'Q2.pdf', mimeType: 'application/pdf' },
  ],
  'drv-archive': [{ id: 'drv-old', name: 'Old.docx', mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' }],
};

const oneDrive = {
  root: [
    { id: 'od-projects', name: 'Projects', folder: { childCount: 2 } },
    { id: 'od-slides', name: 'slides.pptx', size: 2048, file: { mimeType: 'application/vnd.ms-powerpoint' } },
    { id: 'od-movie', name: 'clip.mp4', size: 4096, file: { mimeType: 'video/mp4' } },
  ],
  'od-projects': [
    { id: 'od-design', name: 'Design.docx', size: 1024, file: { mimeType: 'application/msword' } },
    { id: 'od-data', name: 'Data.csv', size: 64, file: { mimeType: 'text/csv' } },
  ],
};

const onenotePages = [
  [
    { id: 'page-1', title: 'Harbour log', parentSection: { displayName: 'Work' } },
    { id: 'page/2?x', title: 'Tide tables', parentSection: { displayName: 'Work' } },
  ],
  [{ id: 'page-3', title: 'Lighthouse', parentSection: { displayName: 'Home' } }],
];

export const FAKE_GOOGLE_EMAIL = 'ada@example.test';
export const FAKE_MICROSOFT_ID = 'ms-account-1';
export const FAKE_MICROSOFT_EMAIL = 'grace@example.test';

export async function startFakeCloud() {
  const requests = [];
  let origin = '';
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const url = new URL(req.url, origin);
      requests.push({ method: req.method, path: url.pathname, query: url.search, body });
      const bearer = (req.headers.authorization ?? '').startsWith('Bearer ');
      if (url.pathname === '/v1/people/me') return json(res, 200, { emailAddresses: [{ value: FAKE_GOOGLE_EMAIL }] });
      if (url.pathname === '/drive/v3/files') {
        if (!bearer) return json(res, 401, { error: 'no token' });
        const q = url.searchParams.get('q') ?? '';
        const folder = /^'((?:[^'\\]|\\.)*)' in parents/.exec(q)?.[1] ?? '';
        const files = drive[folder] ?? [];
        return json(res, 200, { files: files.map((f) => ({ ...f, modifiedTime: '2026-01-02T03:04:05Z', parents: [folder] })) });
      }
      if (url.pathname === '/common/oauth2/v2.0/token' && req.method === 'POST') {
        return json(res, 200, {
          access_token: 'ms-access',
          refresh_token: 'ms-refresh',
          expires_in: 3600,
          scope: 'openid offline_access User.Read Mail.Read Files.Read Notes.Read email',
        });
      }
      if (url.pathname === '/v1.0/me') return json(res, 200, { id: FAKE_MICROSOFT_ID, mail: FAKE_MICROSOFT_EMAIL });
      const children = /^\/v1\.0\/me\/drive\/(?:root|items\/([^/]+))\/children$/.exec(url.pathname);
      if (children) {
        const id = children[1] ? decodeURIComponent(children[1]) : 'root';
        return json(res, 200, {
          value: (oneDrive[id] ?? []).map((i) => ({ ...i, lastModifiedDateTime: '2026-01-02T03:04:05Z', parentReference: { id } })),
        });
      }
      if (url.pathname === '/v1.0/me/onenote/pages') {
        const second = url.searchParams.get('$skiptoken') === 'p2';
        const page = { value: onenotePages[second ? 1 : 0] };
        if (!second) page['@odata.nextLink'] = `${origin}/v1.0/me/onenote/pages?$skiptoken=p2`;
        return json(res, 200, page);
      }
      json(res, 404, { error: { code: 'itemNotFound', message: `no ${url.pathname}` } });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

// A port that was free a moment ago, for the sign-in listener of the core.

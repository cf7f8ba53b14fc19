// A tiny static server for the built app on 127.0.0.1: unknown paths fall back to
// index.html (history routes), "/api/..." answers 404, and every request is recorded.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.eot': 'application/vnd.ms-fontobject',
};

export async function startStaticServer(root) {
  const requests = [];
  const overrides = new Map();
  const rootDir = path.resolve(root);

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const pathname = decodeURIComponent(url.pathname);
    requests.push(pathname);
    if (overrides.has(pathname)) {
      const o = overrides.get(pathname);
      res.writeHead(200, { 'Content-Type': o.type || 'text/javascript; charset=utf-8' });
      res.end(o.body);
      return;
    }
    if (pathname.startsWith('/api/')) {
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"message":"Not found"}');
      return;
    }
    let file = path.resolve(rootDir, `.${pathname}`);
    if (!file.startsWith(rootDir + path.sep) && file !== rootDir) {
      res.writeHead(403);
      res.end();
      return;
    }
    let body;
    try {
      const stat = await fs.stat(file);
      if (stat.isDirectory()) file = path.join(file, 'index.html');
      body = await fs.readFile(file);
    } catch {
      file = path.join(rootDir, 'index.html');
      body = await fs.readFile(file);
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(body);
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    override(pathname, body, type) {
      overrides.set(pathname, { body, type });
    },
    clearOverrides() {
      overrides.clear();
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The path of the entry script that the built index.html loads.
export async function entryScriptPath(root) {
  const html = await fs.readFile(path.join(root, 'index.html'), 'utf8');
  const match = html.match(/<script type="module"[^>]*src="([^"]+)"/);
  if (!match) throw new Error('index.html has no module entry script');
  return match[1];
}

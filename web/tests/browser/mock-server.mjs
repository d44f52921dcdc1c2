// A stand-in for voluk-server while developing the page: serves a built page folder by the
// asset rules of the real server and answers /ipc/* with canned answers of the real shapes.
//
//   node mock-server.mjs [--root DIR] [--port N] [--desktop] [--save-path FILE] [--fail-write]
//
// Prints "Voluk at http://127.0.0.1:PORT/?token=TOKEN" (without "?token=..." in --desktop mode,
// where the page talks to the dialog and file-system plugins instead of downloading).
// GET /__log answers the list of bridge requests received so far, for the tests.
import { randomBytes } from 'node:crypto';
import { readFileSync, existsSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const opts = { root: resolve(here, '../../build'), port: 0, desktop: false, savePath: null, failWrite: false };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (a === '--root') opts.root = resolve(process.argv[++i]);
  else if (a === '--port') opts.port = Number(process.argv[++i]);
  else if (a === '--desktop') opts.desktop = true;
  else if (a === '--save-path') opts.savePath = process.argv[++i];
  else if (a === '--fail-write') opts.failWrite = true;
}
const token = randomBytes(16).toString('hex');
const log = [];

// ---- assets -------------------------------------------------------------------------------
function lookup(key) {
  const file = join(opts.root, key);
  if (!file.startsWith(opts.root + '/') || !existsSync(file) || !statSync(file).isFile()) return null;
  return readFileSync(file);
}

function contentType(path, bytes) {
  if (path.endsWith('.svg')) return 'image/svg+xml';
  if (bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])))
    return 'image/png';
  const ext = path.slice(path.lastIndexOf('.'));
  return (
    { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json' }[
      ext
    ] ?? 'application/octet-stream'
  );
}

function serveAsset(url, res) {
  let path = url.split(/[?#]/)[0];
  if (path.endsWith('/')) path = path.slice(0, -1);
  path = path.replace(/%([0-9a-fA-F]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));
  if (path.startsWith('/')) path = path.slice(1);
  if (path === '') path = 'index.html';
  // As the application serves them: a path that names a file is that file or nothing; the
  // page's routes (no extension in the last segment) fall back to their document.
  const named = path.slice(path.lastIndexOf('/') + 1).includes('.');
  const keys = [path, `${path}.html`, `${path}/index.html`, 'index.html'];
  for (const key of named ? keys.slice(0, 1) : keys) {
    const bytes = lookup(key);
    if (bytes) {
      res.writeHead(200, { 'Content-Type': contentType(key === path ? path : key, bytes) });
      res.end(bytes);
      return;
    }
  }
  res.writeHead(404);
  res.end();
}

// ---- canned recording: two unit groups (mV over pA), 10 kHz, 10 s ----------------------------
const duration = 10;
const trace = (t, k) => (k === 0 ? -65 + 5 * Math.sin(2 * Math.PI * t) : 20 * Math.cos(2 * Math.PI * 3 * t));
const toolbox = { feature: { dataZoom: { yAxisIndex: '' }, restore: {}, saveAsImage: {} } };

function slider(id, startValue, endValue, xAxisIndex, yAxisIndex, orient, right, left, top, bottom) {
  return { id, type: 'slider', startValue, endValue, xAxisIndex, yAxisIndex, filterMode: 'none', orient, right, left, top, bottom };
}

function axis(type, gridIndex, min, max, name) {
  return { type, gridIndex, min, max, data: null, name, nameLocation: 'middle', nameGap: 30 };
}

function recordingChart(start, end, single) {
  if (single) {
    // One unit group: one grid, the X slider placed from the bottom.
    const dual = recordingChart(start, end, false);
    return {
      ...dual,
      grid: [{ left: '10%', right: '7%', top: '10%', bottom: '12%' }],
      dataZoom: [
        slider('dataZoomX', start, end, [0], null, null, '7%', '10%', null, '5%'),
        slider('dataZoomY', null, null, null, [0], null, null, '95%', '10%', '10%')
      ],
      xAxis: [axis('value', null, 0, duration, 's')],
      yAxis: [dual.yAxis[0]],
      series: [{ ...dual.series[0], xAxisIndex: null, yAxisIndex: null }]
    };
  }
  const n = 5000;
  const series = [0, 1].map((k) => {
    const data = [];
    for (let i = 0; i < n; i++) {
      const t = start + ((end - start) * i) / (n - 1);
      data.push([t, trace(t, k)]);
    }
    return {
      xAxisIndex: k, yAxisIndex: k, name: k === 0 ? 'IN 0' : 'IN 1', type: 'line', symbol: 'none',
      lineStyle: { width: 1 }, large: true, largeThreshold: 2000, progressive: 0, progressiveThreshold: null, data
    };
  });
  return {
    grid: [
      { left: '10%', right: '7%', top: '5%', bottom: '52%' },
      { left: '10%', right: '7%', top: '52%', bottom: '10%' }
    ],
    animation: false,
    toolbox,
    dataZoom: [
      slider('dataZoomX', start, end, [0, 1], null, null, '7%', '10%', '95%', null),
      slider('topZoomY', null, null, null, [0], 'vertical', null, '95%', '5%', '52%'),
      slider('bottomZoomY', null, null, null, [1], 'vertical', null, '95%', '52%', '10%')
    ],
    xAxis: [axis('value', 0, 0, duration, null), axis('value', 1, 0, duration, 's')],
    yAxis: [axis('value', 0, -71, -59, 'mV'), axis('value', 1, -24, 24, 'pA')],
    series,
    tooltip: { formatter: '{b}: {c}' },
    renderItem: null
  };
}

let history = [];
let single = false;

function zoomArgError(info) {
  if (info === null || typeof info !== 'object') return 'invalid type: expected struct ZoomInfo';
  if (typeof info.in_percentage !== 'boolean' && 'in_percentage' in info) return 'invalid type, expected a boolean';
  if (!('zoom' in info)) return 'missing field `zoom`';
  if (!('in_percentage' in info)) return 'missing field `in_percentage`';
  for (const f of ['start', 'end'])
    if (typeof info.zoom?.[f] !== 'number') return `missing field \`${f}\``;
  return null;
}

function command(name, args) {
  switch (name) {
    case 'eval': {
      if (!/^\s*ds<[^<>]+>\s*$/.test(args.expr ?? '')) return [400, 'Error during parsing'];
      single = args.expr.includes('sweeps');
      const chart = recordingChart(0, duration, single);
      history = [chart];
      return [200, { options: chart, fs: '10kHz', means: { pA: [1.25], mV: [-65.0625] }, stds: { mV: [3.5355], pA: [14.142] } }];
    }
    case 'react_to_zoom': {
      const err = zoomArgError(args.zoomInfo);
      if (err) return [400, `invalid args \`zoomInfo\` for command \`react_to_zoom\`: ${err}`];
      let { start, end } = args.zoomInfo.zoom;
      if (args.zoomInfo.in_percentage) [start, end] = [(start / 100) * duration, (end / 100) * duration];
      const chart = recordingChart(Math.max(0, start), Math.min(duration, end), single);
      if (history.length) history.push(chart);
      return [200, history.length ? chart : null];
    }
    case 'restore_zoom':
      history = history.slice(0, 1);
      return [200, history[0] ?? null];
    case 'plugin:sql|load':
      return [200, args.db];
    case 'plugin:sql|select':
      if (args.query !== 'SELECT * FROM COMMANDS') return [400, 'unexpected query'];
      return [200, [
        { name: 'Load a file', code: 'ds<cell1.abf>', explanation: 'Loads one recording.', extra: 1 },
        { name: 'Filter', code: 'ds<cell1.abf> | filter(4, 20000, 1000)', explanation: null },
        { code: 'ds<a.abf> | roi(0.5, 2.5)' }
      ]];
    case 'plugin:dialog|save':
      if (!opts.desktop) return [400, 'dialog is not available in a browser'];
      return [200, opts.savePath];
    case 'plugin:fs|write_text_file':
      if (opts.failWrite || args.path !== opts.savePath) return [400, `forbidden path: ${args.path}`];
      writeFileSync(args.path, args.contents);
      return [200, null];
    default:
      return [400, `command ${name} not found`];
  }
}

const server = createServer((req, res) => {
  if (req.method === 'GET' && req.url === '/__log') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(log));
    return;
  }
  if (req.url.startsWith('/ipc/')) {
    if (req.method !== 'POST' || (!opts.desktop && req.headers['x-voluk-token'] !== token)) {
      res.writeHead(403);
      res.end();
      return;
    }
    const name = decodeURIComponent(req.url.slice(5));
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      let args;
      try {
        args = JSON.parse(body);
      } catch {
        args = null;
      }
      log.push({ command: name, args });
      const [status, answer] = command(name, args ?? {});
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(answer));
    });
    return;
  }
  serveAsset(req.url, res);
});

server.listen(opts.port, '127.0.0.1', () => {
  const { port } = server.address();
  console.log(opts.desktop ? `Voluk at http://127.0.0.1:${port}/` : `Voluk at http://127.0.0.1:${port}/?token=${token}`);
});

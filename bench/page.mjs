// The page's own cost on top of the bridge: in one browser run, the time from a click of
// "Compile" to the chart drawn, and from the release of an X-slider drag to the zoomed chart
// drawn, each divided by the bridge's answer time for the same request sent directly.
//
//   node bench/page.mjs --server PATH|mock [--abf FILE] [--runs N]
//
// PATH is voluk-server (also $VOLUK_SERVER). The default recording has 16 rows (one channel,
// 16 sweeps). Prints one line per measure with medians in milliseconds and the ratio.
//
// The direct requests carry the Accept-Encoding that the browser sent: a server that compresses
// its answers spends that time for the page too, and it belongs to the bridge, not to the page.
// The bridge's time for an uncompressed answer is printed beside it.
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, parseArgs, startServer, stopServer, xSliderHandle } from '../web/tests/browser/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const args = parseArgs(process.argv.slice(2), {
  server: process.env.VOLUK_SERVER ?? 'mock',
  abf: resolve(root, '../shared/data/abf/17o05028_ic_steps.abf'),
  runs: '7',
  page: join(root, 'web/build')
});
const runs = Number(args.runs);
const mock = args.server === 'mock';
if (!mock && !existsSync(args.abf)) {
  console.log(`skipped: ${args.abf} is absent`);
  process.exit(0);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In the page: resolves with the milliseconds from `start` (a function that sets things off) to
// the next frame after the chart has been given new options (the "updating chartOptions" line
// is written just before; the chart draws inside setOption, in the same turn).
const timeToDrawn = () => {
  window.__drawn = null;
  if (!window.__benchHooked) {
    window.__benchHooked = true;
    const log = console.log;
    console.log = (...a) => {
      log(...a);
      if (a[0] === 'updating chartOptions') {
        // The options reach the chart through the next effect turn; two frames later it is on screen.
        queueMicrotask(() =>
          requestAnimationFrame(() => requestAnimationFrame(() => (window.__drawn = performance.now())))
        );
      }
    };
  }
};

async function pageEval(page, expr) {
  await page.evaluate(timeToDrawn);
  await page.locator('textarea').fill(expr);
  const t0 = await page.evaluate(() => {
    const t = performance.now();
    document.querySelector('.editor button').click();
    return t;
  });
  await page.waitForFunction(() => window.__drawn !== null && document.querySelector('.chart-container canvas'));
  return (await page.evaluate(() => window.__drawn)) - t0;
}

async function pageZoom(page, options) {
  await page.evaluate(timeToDrawn);
  const chart = page.locator('.chart-container > div');
  await chart.scrollIntoViewIfNeeded();
  const box = await chart.boundingBox();
  // Release time taken in the page, on the chart element, ahead of the page's own listener.
  await page.evaluate(() => {
    const el = document.querySelector('.chart-container > div');
    window.__released = null;
    el.addEventListener('mouseup', () => (window.__released = performance.now()), { capture: true, once: true });
  });
  const { x, y, span } = xSliderHandle(box, options);
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(x + 0.05 * span * i, y);
  await page.mouse.up();
  await page.waitForFunction(() => window.__drawn !== null);
  return page.evaluate(() => window.__drawn - window.__released);
}

async function bridgeTime(server, token, command, body, encoding) {
  const t0 = performance.now();
  const r = await fetch(`${server.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      'X-Voluk-Token': token,
      'Accept-Encoding': encoding
    },
    body
  });
  await r.arrayBuffer();
  if (r.status !== 200) throw new Error(`${command}: status ${r.status}`);
  return performance.now() - t0;
}

const command = mock ? process.execPath : resolve(args.server);
const commandArgs = mock ? [join(root, 'web/tests/browser/mock-server.mjs'), '--root', resolve(args.page)] : [];
const server = await startServer(command, commandArgs);
const token = new URL(server.url).searchParams.get('token') ?? '';
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const bodies = {};
  let encoding = 'identity';
  page.on('request', async (r) => {
    const m = r.url().match(/\/ipc\/(eval|react_to_zoom)$/);
    if (!m) return;
    bodies[m[1]] = r.postData();
    encoding = (await r.allHeaders())['accept-encoding'] ?? 'identity';
  });
  await page.goto(server.url);
  const expr = mock ? 'ds<sweeps.abf>' : `ds<${resolve(args.abf)}>`;
  await pageEval(page, expr); // warm-up: page module, chart library, server caches
  let options = null;
  page.on('response', async (r) => {
    if (r.url().endsWith('/ipc/eval') && r.status() === 200) options = (await r.json()).options;
  });
  const evalPage = [];
  const zoomPage = [];
  for (let i = 0; i < runs; i++) {
    evalPage.push(await pageEval(page, expr));
    zoomPage.push(await pageZoom(page, options));
  }
  // The same two requests straight to the bridge: eval, then the zoom on the value it left.
  const bridge = { eval: [], react_to_zoom: [] };
  const plain = { eval: [], react_to_zoom: [] };
  for (let i = 0; i < runs; i++) {
    for (const command of ['eval', 'react_to_zoom']) {
      bridge[command].push(await bridgeTime(server, token, command, bodies[command], encoding));
      plain[command].push(await bridgeTime(server, token, command, bodies[command], 'identity'));
    }
  }
  const line = (name, p, command) => {
    const b = median(bridge[command]);
    console.log(
      `${name}: page ${median(p).toFixed(1)} ms, bridge ${b.toFixed(1)} ms, ratio ` +
        `${(median(p) / b).toFixed(2)} (bridge uncompressed ${median(plain[command]).toFixed(1)} ms)`
    );
  };
  console.log(`server ${mock ? 'mock' : args.server}, recording ${mock ? 'canned' : args.abf}, ${runs} runs, medians`);
  console.log(`Accept-Encoding of the page's requests: ${encoding}`);
  line('eval to chart drawn', evalPage, 'eval');
  line('zoom to chart drawn', zoomPage, 'react_to_zoom');
} finally {
  await browser.close();
  await stopServer(server);
}

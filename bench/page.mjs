// The page's time from an answer to the drawn chart, beside the bridge's own time, in one
// browser run: per recording, "Compile" and an X-slider zoom, each timed in the page from the
// click (or the release of the drag) to the answer received and to the chart drawn, and the
// same request sent straight to the bridge.
//
//   node bench/page.mjs --server PATH|mock [--page DIR] [--against DIR] [--writer PATH] [--runs N]
//                       [--only TEXT] [--profile DIR]
//
// PATH is voluk-server (also $VOLUK_SERVER); --page serves the page from a build folder in
// place of the one the server embeds. --against DIR measures a second build of the page in a
// tab of its own, its runs interleaved with those of the first, on the same server: give
// --page too, so that both tabs are served the same way. --writer is bench_page_recordings, which writes the
// 256 MiB gap-free recording and one of 100 sweeps; without it only the small shared recording
// is measured. --profile writes, per recording, a Chromium trace and a script profile of one
// more eval and zoom into DIR and prints where their time went.
//
// Goals: an eval drawn within 1.5 × its answer time + 60 ms, a zoom within 2 × + 30 ms, and
// the recording of 100 sweeps drawn within 300 ms.
//
// The direct requests carry the Accept-Encoding that the browser sent: a server that compresses
// its answers spends that time for the page too, and it belongs to the bridge, not to the page.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, parseArgs, startServer, stopServer, xSliderHandle } from '../web/tests/browser/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const args = parseArgs(process.argv.slice(2), {
  server: process.env.VOLUK_SERVER ?? 'mock',
  runs: '7'
});
const runs = Number(args.runs);
const mock = args.server === 'mock';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In the page: arms the clocks of one request. `__answered` is the end of the bridge response
// as the page received it; `__drawn` two frames after the chart was given the new options (the
// "updating chartOptions" line is written just before; the chart draws inside setOption, in
// the same turn, and the second frame callback runs once that frame is on screen).
const arm = () => {
  window.__drawn = null;
  window.__answered = null;
  if (!window.__benchHooked) {
    window.__benchHooked = true;
    const log = console.log;
    console.log = (...a) => {
      log(...a);
      if (a[0] === 'updating chartOptions') {
        const entries = performance.getEntriesByType('resource').filter((e) => e.name.includes('/ipc/'));
        window.__answered = entries.at(-1)?.responseEnd ?? null;
        queueMicrotask(() =>
          requestAnimationFrame(() => requestAnimationFrame(() => (window.__drawn = performance.now())))
        );
      }
    };
  }
  performance.clearResourceTimings();
};

const waitDrawn = (page) => page.waitForFunction(() => window.__drawn !== null, null, { timeout: 120000 });

async function pageEval(page, expr) {
  await page.evaluate(arm);
  await page.locator('textarea').fill(expr);
  const t0 = await page.evaluate(() => {
    const t = performance.now();
    document.querySelector('.editor button').click();
    return t;
  });
  await waitDrawn(page);
  const { drawn, answered } = await page.evaluate(() => ({ drawn: window.__drawn, answered: window.__answered }));
  return { answered: answered - t0, drawn: drawn - t0 };
}

async function pageZoom(page, options) {
  await page.evaluate(arm);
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
  await waitDrawn(page);
  const r = await page.evaluate(() => ({ drawn: window.__drawn, answered: window.__answered, t0: window.__released }));
  return { answered: r.answered - r.t0, drawn: r.drawn - r.t0 };
}

async function bridgeTime(server, token, command, body, encoding) {
  const t0 = performance.now();
  const r = await fetch(`${server.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Voluk-Token': token, 'Accept-Encoding': encoding },
    body
  });
  const bytes = (await r.arrayBuffer()).byteLength;
  if (r.status !== 200) throw new Error(`${command}: status ${r.status}`);
  return { ms: performance.now() - t0, bytes };
}

// ---- where the time goes ------------------------------------------------------------------

// Script time by the outermost frame of interest on each sampled stack.
const buckets = [
  // Minified code keeps method names, as "t.setOption" or "e.init".
  ['setOption', (f) => /(^|\.)setOption$/.test(f.functionName)],
  ['chart init', (f) => /(^|\.)init$/.test(f.functionName) && /echarts|nodes\/2|chunks/.test(f.url)],
  ['chart dispose', (f) => /(^|\.)dispose$/.test(f.functionName)],
  ['resize', (f) => /(^|\.)resize$/.test(f.functionName)],
  ['JSON.parse and the bridge', (f) => f.functionName === 'invoke' || f.functionName === 'parse'],
  ['console', (f) => f.functionName === 'log' || f.functionName === 'console.log']
];

function summariseProfile(profile, fromUs, toUs) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const out = {};
  let t = profile.startTime;
  profile.samples.forEach((id, i) => {
    t += profile.timeDeltas[i];
    if (t < fromUs || t > toUs) return;
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const stack = [];
    for (let n = id; n !== undefined; n = parent.get(n)) stack.push(byId.get(n).callFrame);
    stack.reverse();
    let name = null;
    for (const [k, f] of stack.entries()) {
      const b = buckets.find(([, match]) => match(f));
      if (!b) continue;
      name = b[0];
      // Inside setOption: the chart library's drawing, its per-series work, or the rest (taking
      // the options into its model: copying, merging, creating the components).
      if (name === 'setOption') {
        const inner = stack.slice(k + 1).map((g) => g.functionName);
        name += inner.some((n) => /refreshImmediately|_paintList|(^|\.)flush$/.test(n))
          ? ': painting'
          : inner.some((n) => /^(e\.)?(perform|_doProgress)$/.test(n) || n.endsWith('.perform'))
            ? ': series processing'
            : ': option model';
      }
      break;
    }
    const leaf = stack.at(-1)?.functionName;
    if (!name) name = leaf === '(idle)' ? 'idle' : leaf === '(garbage collector)' ? 'garbage collection' : leaf === '(program)' ? 'engine outside script' : 'other script';
    out[name] = (out[name] ?? 0) + dt;
  });
  return out;
}

// Main-thread time of the renderer by trace event, top-level events only.
const traceNames = {
  ParseHTML: 'parse HTML',
  EvaluateScript: 'evaluate script',
  UpdateLayoutTree: 'style',
  Layout: 'layout',
  PrePaint: 'pre-paint',
  Paint: 'paint',
  Layerize: 'layerize',
  Commit: 'commit',
  'ResourceReceivedData': 'receive response data',
  MinorGC: 'garbage collection (trace)',
  MajorGC: 'garbage collection (trace)',
  'V8.GC_SCAVENGER': 'garbage collection (trace)',
  'V8.GC_MARK_COMPACTOR': 'garbage collection (trace)'
};

function summariseTrace(trace, fromUs, toUs) {
  const events = JSON.parse(trace).traceEvents;
  const threads = events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const mains = new Set(threads.map((e) => `${e.pid}:${e.tid}`));
  const out = {};
  for (const e of events) {
    if (e.ph !== 'X' || !mains.has(`${e.pid}:${e.tid}`) || e.ts < fromUs || e.ts > toUs) continue;
    const name = traceNames[e.name];
    if (name) out[name] = (out[name] ?? 0) + (e.dur ?? 0) / 1000;
  }
  return out;
}

async function profiled(browser, page, what, dir, name, act) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await browser.startTracing(page, {
    categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'loading']
  });
  await cdp.send('Profiler.start');
  const { result: t0 } = await cdp.send('Runtime.evaluate', { expression: 'performance.timeOrigin * 1000 + performance.now() * 1000' });
  const times = await act();
  const { profile } = await cdp.send('Profiler.stop');
  const trace = await browser.stopTracing();
  await cdp.detach();
  writeFileSync(join(dir, `${name}-${what}.cpuprofile`), JSON.stringify(profile));
  writeFileSync(join(dir, `${name}-${what}.trace.json`), trace);
  // Trace and profile clocks share the monotonic time base of the renderer. The window is the
  // measured span before the profile's end (starting the profiler costs the page a moment of its
  // own, which stays outside), with 50 ms to spare for the harness noticing the end.
  const to = profile.endTime;
  const from = to - (times.drawn + 50) * 1000;
  const js = summariseProfile(profile, from, to);
  const tr = summariseTrace(trace.toString(), from, to);
  const fmt = (o) => Object.entries(o).sort((a, b) => b[1] - a[1]).filter(([, v]) => v >= 0.5).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ');
  console.log(`  profile ${name} ${what} (answered ${times.answered.toFixed(1)} ms, drawn ${times.drawn.toFixed(1)} ms; t0 ${t0.value ? 'ok' : '?'})`);
  console.log(`    script: ${fmt(js)}`);
  console.log(`    renderer: ${fmt(tr)}`);
}

// ---- the run ------------------------------------------------------------------------------

const cases = [];
let scratch = null;
if (mock) {
  cases.push({ name: 'canned', expr: 'ds<sweeps.abf>' });
} else {
  const small = resolve(root, '../shared/data/abf/17o05028_ic_steps.abf');
  if (existsSync(small)) cases.push({ name: 'small (16 sweeps, 1 channel)', expr: `ds<${small}>` });
  const gapfree = resolve(root, '../shared/data/abf/2020_07_29_0062.abf');
  if (existsSync(gapfree)) cases.push({ name: 'small gap-free (2 channels)', expr: `ds<${gapfree}>` });
  if (args.writer) {
    scratch = mkdtempSync(join(tmpdir(), 'voluk-page-bench-'));
    execFileSync(resolve(args.writer), [scratch], { stdio: 'inherit' });
    cases.push({ name: '256 MiB gap-free', expr: `ds<${join(scratch, 'large.abf')}>` });
    cases.push({ name: '100 sweeps (2 channels)', expr: `ds<${join(scratch, 'sweeps.abf')}>`, hundredSweeps: true });
  }
  if (cases.length === 0) {
    console.log('skipped: no recording (../shared is absent and no --writer)');
    process.exit(0);
  }
}
// --only TEXT keeps the recordings whose name holds TEXT.
if (typeof args.only === 'string') cases.splice(0, cases.length, ...cases.filter((c) => c.name.includes(args.only)));
if (args.profile) mkdirSync(args.profile, { recursive: true });

const command = mock ? process.execPath : resolve(args.server);
const commandArgs = mock ? [join(root, 'web/tests/browser/mock-server.mjs'), '--root', resolve(args.page ?? join(root, 'web/build'))] : [];
const server = await startServer(command, commandArgs);
const token = new URL(server.url).searchParams.get('token') ?? '';
const browser = await launchBrowser();
let met = true;
try {
  const bodies = {};
  let encoding = 'identity';
  let options = null;
  // One tab per build of the page: the one under test (--page, or the server's own) and, with
  // --against, the one it is compared with, each in a context of its own.
  const openTab = async (label, dir) => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    page.on('request', async (r) => {
      const m = r.url().match(/\/ipc\/(eval|react_to_zoom)$/);
      if (!m) return;
      bodies[m[1]] = r.postData();
      encoding = (await r.allHeaders())['accept-encoding'] ?? 'identity';
    });
    if (dir) {
      // The page from a build folder in place of the one the server embeds (same asset rules).
      const pageDir = resolve(dir);
      await page.route((url) => !url.pathname.startsWith('/ipc/'), async (route) => {
        const path = new URL(route.request().url()).pathname.replace(/^\/+/, '') || 'index.html';
        const file = join(pageDir, path);
        const type = { html: 'text/html', js: 'text/javascript', css: 'text/css', json: 'application/json', png: 'image/png' }[path.split('.').pop()];
        if (existsSync(file) && !file.endsWith('/')) await route.fulfill({ path: file, contentType: type });
        else await route.fulfill({ path: join(pageDir, 'index.html'), contentType: 'text/html' });
      });
    }
    await page.goto(server.url);
    return { label, page, evals: [], zooms: [] };
  };
  const tabs = [await openTab('page', args.page && !mock ? args.page : null)];
  if (typeof args.against === 'string') tabs.push(await openTab('against', args.against));
  const page = tabs[0].page;
  console.log(`server ${mock ? 'mock' : args.server}, ${runs} runs, medians in ms; load average ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
  if (tabs.length > 1) console.log(`page: ${args.page ?? 'the server\'s own'}; against: ${args.against} (runs interleaved)`);
  for (const c of cases) {
    // Warm-up: page module, chart library, server caches.
    for (const tab of tabs) await pageEval(tab.page, c.expr);
    // The slider's place in the chart, from the same answer (the page keeps no copy to read).
    const answer = await fetch(`${server.origin}/ipc/eval`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Voluk-Token': token },
      body: bodies.eval
    });
    options = (await answer.json()).options;
    for (const tab of tabs) Object.assign(tab, { evals: [], zooms: [] });
    for (let i = 0; i < runs; i++) {
      for (const tab of tabs) {
        await tab.page.bringToFront();
        tab.evals.push(await pageEval(tab.page, c.expr));
        tab.zooms.push(await pageZoom(tab.page, options));
      }
    }
    // The same two requests straight to the bridge: eval, then the zoom on the value it left.
    const bridge = { eval: [], react_to_zoom: [] };
    let bytes = {};
    for (let i = 0; i < runs; i++) {
      for (const cmd of ['eval', 'react_to_zoom']) {
        const r = await bridgeTime(server, token, cmd, bodies[cmd], encoding);
        bridge[cmd].push(r.ms);
        bytes[cmd] = r.bytes;
      }
    }
    console.log(`${c.name}: answers of ${(bytes.eval / 1e6).toFixed(2)} MB (eval) and ${(bytes.react_to_zoom / 1e6).toFixed(2)} MB (zoom), Accept-Encoding ${encoding}`);
    for (const [what, key, cmd, factor, extra] of [
      ['eval', 'evals', 'eval', 1.5, 60],
      ['zoom', 'zooms', 'react_to_zoom', 2, 30]
    ]) {
      const b = median(bridge[cmd]);
      let goal = factor * b + extra;
      if (c.hundredSweeps && what === 'eval') goal = Math.min(goal, 300);
      for (const tab of tabs) {
        const times = tab[key];
        const answered = median(times.map((x) => x.answered));
        const drawn = median(times.map((x) => x.drawn));
        const ok = drawn <= goal;
        // The goals are the page's under test; the other is shown beside it.
        if (tab === tabs[0]) met &&= ok;
        const label = tabs.length > 1 ? ` (${tab.label})` : '';
        console.log(
          `  ${what}${label}: bridge ${b.toFixed(1)}, answer received ${answered.toFixed(1)}, chart drawn ${drawn.toFixed(1)} ` +
            `(after the answer ${(drawn - answered).toFixed(1)}); goal <= ${goal.toFixed(1)}: ${ok ? 'met' : 'NOT met'}`
        );
      }
    }
    if (args.profile) {
      const name = c.name.replace(/[^a-z0-9]+/gi, '-');
      await profiled(browser, page, 'eval', args.profile, name, () => pageEval(page, c.expr));
      await profiled(browser, page, 'zoom', args.profile, name, () => pageZoom(page, options));
    }
  }
  console.log(`goals: ${met ? 'met' : 'NOT met'}`);
} finally {
  await browser.close();
  await stopServer(server);
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}

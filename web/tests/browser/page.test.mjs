// The page in a real browser against a server program.
//
//   node page.test.mjs --server PATH|mock [--page DIR] [--abf FILE] [--artifacts DIR]
//
// PATH is voluk-server (also from $VOLUK_SERVER); "mock" starts mock-server.mjs on DIR. DIR is
// the built page folder whose files the server embeds (default web/build). Screenshots after an
// evaluation and after a zoom go to --artifacts.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checker, decodePng, launchBrowser, parseArgs, pixelsOffBlend, startServer, stopServer, xSliderHandle } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const projectRoot = resolve(here, '../../..');
const args = parseArgs(process.argv.slice(2), {
  server: process.env.VOLUK_SERVER ?? 'mock',
  page: join(projectRoot, 'web/build'),
  abf: resolve(projectRoot, '../shared/data/abf/2020_07_29_0062.abf'),
  artifacts: join(projectRoot, 'build/test-artifacts')
});
const mock = args.server === 'mock';
const pageDir = resolve(args.page);
const abf = resolve(args.abf);
const t = checker();

if (!existsSync(join(pageDir, 'index.html'))) {
  console.log(`skipped: no built page at ${pageDir}`);
  process.exit(0);
}
if (!mock && !existsSync(abf)) {
  // Under CI the shared recording must be there.
  if (process.env.CI === 'true') {
    console.log(`failed: shared recording ${abf} is absent`);
    process.exit(1);
  }
  console.log(`skipped: shared recording ${abf} is absent`);
  process.exit(0);
}
mkdirSync(args.artifacts, { recursive: true });

const dataHome = mkdtempSync(join(tmpdir(), 'voluk-page-'));
const serverCommand = mock ? process.execPath : resolve(args.server);
const serverArgs = mock ? [join(here, 'mock-server.mjs'), '--root', pageDir] : [];

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => relative(dir, join(e.parentPath ?? e.path, e.name)));
}

function mediaType(response) {
  return (response.headers.get('content-type') ?? '').split(';')[0].trim();
}

const extensionTypes = { html: 'text/html', js: 'text/javascript', css: 'text/css', json: 'application/json', png: 'image/png', svg: 'image/svg+xml' };

async function servingChecks(origin) {
  const index = readFileSync(join(pageDir, 'index.html'));
  const get = async (path) => {
    const r = await fetch(origin + path);
    return { status: r.status, type: mediaType(r), body: Buffer.from(await r.arrayBuffer()) };
  };
  await t.step('serving: "/", "/index.html" and a trailing "/" give index.html', async () => {
    for (const path of ['/', '/index.html', '/index.html/', '/?x=1#f']) {
      const r = await get(path);
      t.equal([r.status, r.type], [200, 'text/html'], path);
      t.assert(r.body.equals(index), `${path}: not the bytes of index.html`);
    }
  });
  await t.step('serving: unknown paths at any depth give index.html, unknown files are not found', async () => {
    for (const path of ['/nothing', '/a/b/c/d', '/%2e%2e/%2e%2e/etc/passwd']) {
      const r = await get(path);
      t.equal(r.status, 200, path);
      t.assert(r.body.equals(index), `${path}: not the bytes of index.html`);
    }
    for (const path of ['/a/b/c/d.js', '/_app/immutable/none.css', '/no/such/file.js']) {
      const r = await get(path);
      t.equal(r.status, 404, path);
      t.assert(!r.body.equals(index), `${path}: the page in place of a missing file`);
    }
  });
  await t.step('the page links exactly one stylesheet, and it is served', async () => {
    const links = [...index.toString().matchAll(/<link\b[^>]*>/g)].map((m) => m[0]).filter((l) => /rel="stylesheet"/.test(l));
    t.equal(links.length, 1, `stylesheet links in index.html ${JSON.stringify(links)}`);
    const href = links[0].match(/href="\.?([^"]+)"/)[1];
    const r = await get(href);
    t.equal([r.status, r.type], [200, 'text/css'], href);
    t.assert(r.body.toString().includes(':root'), 'the stylesheet has no root rules');
  });
  await t.step('serving: percent escapes decode ("/favicon%2Epng")', async () => {
    const r = await get('/favicon%2Epng');
    t.equal(r.type, 'image/png');
    t.assert(r.body.equals(readFileSync(join(pageDir, 'favicon.png'))), 'favicon bytes differ');
  });
  await t.step('serving: every built file, byte for byte, with its content type', async () => {
    const files = filesUnder(pageDir);
    t.assert(files.length > 5, `only ${files.length} files built`);
    for (const file of files) {
      const r = await get('/' + file);
      t.assert(r.body.equals(readFileSync(join(pageDir, file))), `${file}: bytes differ`);
      const want = extensionTypes[file.slice(file.lastIndexOf('.') + 1)];
      if (want) t.equal(r.type, want, file);
    }
  });
}

function expectedCsv(map) {
  const headers = Object.keys(map).sort((a, b) => a.localeCompare(b));
  const n = Math.max(...headers.map((h) => map[h].length));
  const lines = [headers.join(',')];
  for (let i = 0; i < n; i++) lines.push(headers.map((h) => (map[h][i] ?? '') === '' ? '' : String(map[h][i])).join(','));
  return lines.join('\n');
}

async function commandsInDatabase() {
  if (mock) return ['Load a file', 'Filter', 'Default Title'];
  const db = filesUnder(dataHome).find((f) => f.endsWith('commands.db'));
  if (!db) throw new Error(`no commands.db under ${dataHome}`);
  const out = execFileSync('sqlite3', ['-json', join(dataHome, db), 'SELECT * FROM COMMANDS']).toString();
  // A missing column shows the card's default; a NULL shows as an empty text.
  return (out.trim() ? JSON.parse(out) : []).map((r) => (r.name === undefined ? 'Default Title' : (r.name ?? '')));
}

/**
 * The copy button's glyph is drawn in colour: its pixels hold colours that no blend of the
 * button's text colour with the code box's background gives (an empty box for a glyph that no
 * font has is drawn in the text colour alone).
 */
async function glyphDrawn(page, card, glyph) {
  const button = card.locator('.copy-btn');
  const colours = await button.evaluate((b) => {
    const rgb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
    return { ink: rgb(getComputedStyle(b).color), paper: rgb(getComputedStyle(b.parentElement).backgroundColor), text: b.textContent };
  });
  t.equal(colours.text, glyph, 'the button shows');
  const shot = decodePng(await button.screenshot());
  const coloured = pixelsOffBlend(shot, colours.paper, colours.ink);
  t.assert(coloured >= 20, `${glyph} is not drawn in colour: ${coloured} of ${shot.width}×${shot.height} pixels off the text colour (no colour emoji font?)`);
}

async function scenario(browser, server) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`));
  const requests = [];
  page.on('request', (r) => {
    const m = r.url().match(/\/ipc\/([^?]+)/);
    if (m) requests.push({ command: decodeURIComponent(m[1]), args: JSON.parse(r.postData() ?? 'null'), at: Date.now() });
  });
  const count = (command) => requests.filter((r) => r.command === command).length;

  await page.goto(server.url);
  await page.locator('textarea').waitFor();

  await t.step('the running page has one stylesheet', async () => {
    t.equal(await page.evaluate(() => document.styleSheets.length), 1, 'style sheets');
  });

  await t.step('sidebar lists the commands of the database and copies one', async () => {
    const names = await commandsInDatabase();
    t.assert(names.length > 0, 'the database holds no command');
    await page.getByRole('button', { name: 'open sidebar' }).click();
    await page.locator('.sidebar.open').waitFor();
    await page.locator('.card').nth(names.length - 1).waitFor();
    t.equal(await page.locator('.card h3').allTextContents(), names, 'card titles');
    const card = page.locator('.card').first();
    const code = await card.locator('.code-container span').textContent();
    await glyphDrawn(page, card, '📋');
    await card.locator('.copy-btn').click();
    await page.waitForFunction(() => document.querySelector('.card .copy-btn').textContent === '✅');
    t.equal(await page.evaluate(() => navigator.clipboard.readText()), code, 'clipboard');
    await page.waitForFunction(() => document.querySelector('.card .copy-btn').textContent === '📋', null, { timeout: 2000 });
    // ✅ shows for half a second only, too short to be sure of a screenshot on a busy machine:
    // the same button is given the text for the look.
    await card.locator('.copy-btn').evaluate((b) => (b.textContent = '✅'));
    await glyphDrawn(page, card, '✅');
    await card.locator('.copy-btn').evaluate((b) => (b.textContent = '📋'));
    await page.locator('.close-button').click();
    t.equal(await page.locator('.sidebar.open').count(), 0, 'closed');
  });

  let evalAnswer = null;
  await t.step('Compile shows the progress bar, then chart, frequency and both tables', async () => {
    // Hold the answer back a little so the progress bar is certainly on screen.
    await page.route('**/ipc/eval', async (route) => {
      const response = await route.fetch();
      await new Promise((r) => setTimeout(r, 400));
      await route.fulfill({ response });
    });
    await page.locator('textarea').fill(`ds<${abf}>`);
    const answered = page.waitForResponse((r) => r.url().includes('/ipc/eval'));
    await page.getByRole('button', { name: 'Compile' }).click();
    await page.locator('progress').waitFor({ timeout: 2000 });
    const response = await answered;
    t.equal(response.status(), 200, 'eval status');
    evalAnswer = await response.json();
    await page.unroute('**/ipc/eval');
    await page.locator('.chart-container canvas').first().waitFor();
    t.equal(await page.locator('progress').count(), 0, 'progress bar gone');
    t.equal(await page.locator('main > p').textContent(), 'Frequency: 10kHz');
    t.equal(await page.locator('.table-container h2').allTextContents(), ['Means', 'Standard deviations']);
    const headers = Object.keys(evalAnswer.means).sort((a, b) => a.localeCompare(b));
    t.equal(await page.locator('.table-container').first().locator('th').allTextContents(), ['Row #', ...headers]);
    const firstRow = await page.locator('.table-container').first().locator('tbody tr').first().locator('td').allTextContents();
    t.equal(firstRow, ['1', ...headers.map((h) => evalAnswer.means[h][0].toFixed(4))], 'first row of Means');
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(args.artifacts, 'page-after-eval.png') });
  });

  const chart = page.locator('.chart-container > div');
  await t.step('X slider drag sends one react_to_zoom, on mouse-up, in percent', async () => {
    await chart.scrollIntoViewIfNeeded();
    const box = await chart.boundingBox();
    const { x: left, y, span } = xSliderHandle(box, evalAnswer.options);
    const before = count('react_to_zoom');
    await page.mouse.move(left, y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(left + span * 0.03 * i, y);
    await page.waitForTimeout(100);
    t.equal(count('react_to_zoom'), before, 'requests during the drag');
    const answered = page.waitForResponse((r) => r.url().includes('/ipc/react_to_zoom'));
    await page.mouse.up();
    const response = await answered;
    t.equal(response.status(), 200, 'react_to_zoom status');
    await page.waitForTimeout(300);
    t.equal(count('react_to_zoom'), before + 1, 'requests after the release');
    const info = requests.filter((r) => r.command === 'react_to_zoom').at(-1).args.zoomInfo;
    t.equal(info.in_percentage, true, 'in_percentage');
    t.assert(info.zoom.start > 20 && info.zoom.start < 40 && Math.abs(info.zoom.end - 100) < 1e-6, `window ${JSON.stringify(info.zoom)}`);
    await page.screenshot({ path: join(args.artifacts, 'page-after-zoom.png') });
  });

  await t.step('toolbox box zoom sends one react_to_zoom in seconds; restore sends restore_zoom', async () => {
    const box = await chart.boundingBox();
    // Toolbox icons at the top right: box zoom, zoom back, restore, save as image.
    const icon = (i) => ({ x: box.x + box.width - 14.5 - 25.8 * (3 - i), y: box.y + 15 });
    const before = count('react_to_zoom');
    await page.mouse.click(icon(0).x, icon(0).y);
    const y = box.y + 0.25 * box.height;
    const answered = page.waitForResponse((r) => r.url().includes('/ipc/react_to_zoom'));
    await page.mouse.move(box.x + 0.3 * box.width, y);
    await page.mouse.down();
    await page.mouse.move(box.x + 0.45 * box.width, y + 20, { steps: 5 });
    await page.mouse.move(box.x + 0.6 * box.width, y + 40, { steps: 5 });
    await page.mouse.up();
    t.equal((await answered).status(), 200, 'react_to_zoom status');
    await page.waitForTimeout(300);
    t.equal(count('react_to_zoom'), before + 1, 'one request for the box');
    const info = requests.filter((r) => r.command === 'react_to_zoom').at(-1).args.zoomInfo;
    t.equal(info.in_percentage, false, 'in_percentage');
    const xMax = evalAnswer.options.xAxis[0].max;
    t.assert(info.zoom.start > 0 && info.zoom.start < info.zoom.end && info.zoom.end < xMax, `window ${JSON.stringify(info.zoom)} of ${xMax} s`);
    await page.mouse.click(icon(0).x, icon(0).y); // box zoom off again
    const restored = page.waitForResponse((r) => r.url().includes('/ipc/restore_zoom'));
    await page.mouse.click(icon(2).x, icon(2).y);
    const answer = await (await restored).json();
    t.equal(count('restore_zoom'), 1, 'restore requests');
    t.equal(answer.dataZoom[0].endValue, xMax, 'the restored chart shows the whole recording');
  });

  await t.step('Export CSV downloads the table as CSV text', async () => {
    const download = page.waitForEvent('download');
    await page.locator('.table-container').first().getByRole('button', { name: 'Export CSV' }).click();
    const d = await download;
    t.equal(d.suggestedFilename(), 'Means.csv');
    const text = readFileSync(await d.path(), 'utf8');
    t.equal(text, expectedCsv(evalAnswer.means), 'CSV text');
    t.assert(consoleLines.some((l) => l.startsWith('File saved successfully at: Means.csv')), 'no success line');
  });

  await t.step('a bad expression opens the dialog "Error"; its button closes it', async () => {
    await page.locator('textarea').fill('ds<');
    await page.getByRole('button', { name: 'Compile' }).click();
    const dialog = page.locator('dialog[open]');
    await dialog.waitFor();
    t.equal(await dialog.locator('h2').textContent(), 'Error');
    t.equal(await dialog.locator('p').textContent(), 'Error during parsing');
    t.equal(await page.locator('main > p').count(), 0, 'frequency cleared');
    t.equal(await page.locator('.chart-container').count(), 0, 'result area hidden');
    await dialog.getByRole('button', { name: 'close modal' }).click();
    t.equal(await page.locator('dialog[open]').count(), 0, 'dialog closed');
    t.equal(await page.locator('textarea').inputValue(), 'ds<', 'the expression stays');
  });

  await t.step('the dialog: clicks inside keep it, Escape and the backdrop close it', async () => {
    const compile = page.getByRole('button', { name: 'Compile' });
    await compile.click();
    const dialog = page.locator('dialog[open]');
    await dialog.waitFor();
    await dialog.locator('h2').click();
    await dialog.locator('p').click();
    t.equal(await dialog.count(), 1, 'open after clicks inside');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
    await compile.click();
    await dialog.waitFor();
    await page.mouse.click(3, 3);
    await page.waitForFunction(() => !document.querySelector('dialog[open]'));
  });

  await t.step('the console holds the lines of each step, in order, and no other', async () => {
    const answer = ['updating chartOptions', '<options>'];
    t.equal(pageLines(consoleLines.filter((l) => !l.startsWith('pageerror'))), [
      'updating chartOptions', '<table>', '<table>', '<options>', '<options>', // eval, view set up, drawn
      ...answer, ...answer, ...answer, // slider zoom, box zoom, restore
      'doing stuff', 'File saved successfully at: Means.csv',
      'Error during parsing', 'Error during parsing', 'Error during parsing'
    ], 'console lines');
  });

  await t.step('no page errors', async () => {
    const errors = consoleLines.filter((l) => l.startsWith('pageerror'));
    t.equal(errors, [], 'page errors');
  });
  await context.close();
}

// Every kind of chart, compiled from the editor and looked at on the canvas: each grid must
// hold pixels of its own series' colours, and nothing of those colours may lie outside the
// grids (a y range that does not hold the data draws over the frame).
const chartCases = [
  { name: 'gap-free recording, one unit group', expr: (d) => `ds<${d}/2020_07_29_0062.abf> | only(V)`, grids: 1, type: 'line' },
  { name: 'gap-free recording, two unit groups', expr: (d) => `ds<${d}/2020_07_29_0062.abf>`, grids: 2, type: 'line' },
  { name: 'sweeps, one unit group', expr: (d) => `ds<${d}/17o05024_vc_steps.abf>`, grids: 1, type: 'line' },
  { name: 'sweeps, two unit groups', expr: (d) => `ds<${d}/2020_03_02_0000.abf>`, grids: 2, type: 'line' },
  { name: 'histogram', expr: (d) => `ds<${d}/2020_07_29_0062.abf> | only(V) | hist(100, -100, 50)`, grids: 1, type: 'bar' },
  { name: 'spectrum', expr: (d) => `ds<${d}/2020_07_29_0062.abf> | only(A) | psd(1024)`, grids: 1, type: 'line', xAxis: 'log' },
  { name: 'XY graph with negative means', expr: (d) => `ds<${d}/2020_07_29_0062.abf> | xy(5)`, grids: 1, type: 'custom', negativeMeans: true },
  { name: 'union of two unit groups', expr: (d) => `(ds<${d}/2020_07_29_0062.abf> | only(V)) U (ds<${d}/2020_07_29_0062.abf> | only(A))`, grids: 2, type: 'line' }
];

// The chart library's default palette: series i is drawn in colour i modulo its length.
const palette = ['#5470c6', '#91cc75', '#fac858', '#ee6666', '#73c0de', '#3ba272', '#fc8452', '#9a60b4', '#ea7ccc'];
const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

/** The pixel rectangles of the options' grids in a chart of `width` × `height`. */
function gridRects(options, width, height) {
  const pct = (v, size) => (parseFloat(v ?? '0%') / 100) * size;
  return options.grid.map((g) => ({
    left: pct(g.left, width),
    top: pct(g.top, height),
    right: width - pct(g.right, width),
    bottom: height - pct(g.bottom, height)
  }));
}

/**
 * Counts, on the chart's canvases as drawn, the pixels of series colours: per grid those of
 * the series on that grid, outside every grid those of any series. Per column band it finds
 * the rows holding the band's colour inside its grid: the first, the last, and the widest.
 */
function countSeriesPixels(page, { rects, gridColours, bands }) {
  return page.evaluate(({ rects, gridColours, bands }) => {
    const host = document.querySelector('.chart-container > div');
    const w = host.clientWidth;
    const h = host.clientHeight;
    const flat = document.createElement('canvas');
    flat.width = w;
    flat.height = h;
    const ctx = flat.getContext('2d');
    for (const c of host.querySelectorAll('canvas')) ctx.drawImage(c, 0, 0, w, h);
    const px = ctx.getImageData(0, 0, w, h).data;
    const near = (i, [r, g, b]) => px[i + 3] > 60 && Math.abs(px[i] - r) <= 20 && Math.abs(px[i + 1] - g) <= 20 && Math.abs(px[i + 2] - b) <= 20;
    const inside = (r, x, y, m) => x > r.left + m && x < r.right - m && y > r.top + m && y < r.bottom - m;
    const all = gridColours.flat();
    const perGrid = rects.map(() => 0);
    const perBand = bands.map(() => ({ top: -1, bottom: -1, widest: -1, width: 0 }));
    let outside = 0;
    const where = [];
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const i = 4 * (y * w + x);
        // The frame itself (a trace clipped at the grid's edge) counts as neither.
        const g = rects.findIndex((r) => inside(r, x, y, 1));
        if (g < 0) {
          if (!rects.some((r) => inside(r, x, y, -3)) && all.some((c) => near(i, c))) {
            outside++;
            where.push([x, y]);
          }
          continue;
        }
        if (gridColours[g].some((c) => near(i, c))) perGrid[g]++;
      }
    }
    bands.forEach((b, k) => {
      const r = rects[b.grid];
      const band = perBand[k];
      for (let y = Math.ceil(r.top); y < r.bottom; y++) {
        let n = 0;
        for (let x = Math.ceil(b.x - b.half); x <= b.x + b.half; x++) if (near(4 * (y * w + x), b.colour)) n++;
        if (n === 0) continue;
        if (band.top < 0) band.top = y;
        band.bottom = y;
        if (n > band.width) Object.assign(band, { widest: y, width: n });
      }
    });
    return { perGrid, outside, perBand, where: where.slice(0, 10) };
  }, { rects, gridColours, bands });
}

async function chartKinds(browser, server) {
  const dataDir = dirname(abf);
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url);
  for (const c of chartCases) {
    await t.step(`chart: ${c.name}`, async () => {
      if (await page.locator('dialog[open]').count()) await page.keyboard.press('Escape');
      await page.locator('textarea').fill(c.expr(dataDir));
      const [response] = await Promise.all([
        page.waitForResponse((r) => r.url().includes('/ipc/eval')),
        page.getByRole('button', { name: 'Compile' }).click()
      ]);
      t.equal(response.status(), 200, `eval status (${await response.text()})`);
      const o = (await response.json()).options;
      t.equal([o.grid.length, [...new Set(o.series.map((s) => s.type))]], [c.grids, [c.type]], '[grids, series types]');
      if (c.xAxis) t.equal(o.xAxis[0].type, c.xAxis, 'x axis type');
      if (c.negativeMeans) t.assert(o.series[0].data.some((p) => p[0] < 0), 'no negative mean in this XY graph');
      const chart = page.locator('.chart-container > div');
      await chart.locator('canvas').first().waitFor();
      await page.mouse.move(1, 1); // no hover highlight or tooltip on the chart
      await page.waitForTimeout(300);
      await chart.screenshot({ path: join(args.artifacts, `chart-${c.name.replace(/[^a-z0-9]+/gi, '-')}.png`) });

      const box = await chart.boundingBox();
      const rects = gridRects(o, Math.round(box.width), Math.round(box.height));
      const gridOf = (s) => o.xAxis[s.xAxisIndex].gridIndex ?? 0;
      const gridColours = rects.map((_, g) =>
        o.series.map((s, i) => ({ s, i })).filter(({ s }) => gridOf(s) === g).map(({ i }) => rgb(palette[i % palette.length])));
      // An error-bar series i draws every bin (i − 0.5) × 30 px right of its category's centre.
      const bands = [];
      if (c.type === 'custom') {
        const r = rects[0];
        const n = o.xAxis[0].data.length;
        o.series.forEach((s, i) => {
          for (let j = 0; j < n; j++) {
            const x = r.left + ((j + 0.5) * (r.right - r.left)) / n + (i - 0.5) * 30;
            bands.push({ grid: 0, x, half: 5, colour: rgb(palette[i % palette.length]) });
          }
        });
      }
      const seen = await countSeriesPixels(page, { rects, gridColours, bands });
      t.assert(seen.perGrid.every((n) => n >= 40), `series pixels per grid ${JSON.stringify(seen.perGrid)}`);
      // Each bin: a bar (a thin column of some height) with a dot (wider) half way along it.
      for (const b of seen.perBand) {
        const ok = b.bottom - b.top >= 20 && b.width >= 5 && Math.abs(b.widest - (b.top + b.bottom) / 2) <= 3;
        t.assert(ok, `error bars per bin ${JSON.stringify(seen.perBand)}`);
      }
      t.equal(seen.outside, 0, `series pixels outside the grids (${JSON.stringify(seen.where)})`);
    });
  }
  await t.step('charts: no page errors', () => t.equal(errors, [], 'page errors'));
  await page.close();
}

// A histogram of many bins over every sweep of a recording: the chart library paints it over
// many frames, and a new evaluation that removes the chart meanwhile must not leave a paint
// behind that fails.
async function largeHistogram(browser, server) {
  const file = join(dirname(abf), '17o05028_ic_steps.abf');
  const bins = 100000;
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url);
  const compile = async (expr) => {
    await page.locator('textarea').fill(expr);
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().includes('/ipc/eval')),
      page.getByRole('button', { name: 'Compile' }).click()
    ]);
    t.equal(response.status(), 200, 'eval status');
    return (await response.json()).options;
  };
  const chart = page.locator('.chart-container > div');
  /** Pixels of the first series' colour inside the grid, once the chart has painted. */
  const barPixels = async (o) => {
    await chart.locator('canvas').first().waitFor();
    const box = await chart.boundingBox();
    const rects = gridRects(o, Math.round(box.width), Math.round(box.height));
    const seen = await countSeriesPixels(page, { rects, gridColours: [[rgb(palette[0])]], bands: [] });
    return seen.perGrid[0];
  };

  await t.step(`large histogram: ${bins} bins of every sweep drawn, then replaced while painting`, async () => {
    const expr = `ds<${file}> | hist(${bins}, -100, 50)`;
    const o = await compile(expr);
    t.assert(o.series.length > 1, `${o.series.length} series: not a histogram of sweeps`);
    t.equal([o.xAxis[0].data.length, ...new Set(o.series.map((s) => s.data.length))], [bins, bins], '[categories, counts per series]');
    // The view is created with the answer and draws it at once; the next Compile removes it
    // while the library still paints it.
    await chart.locator('canvas').first().waitFor();
    const again = await compile(expr);
    t.equal(again.series.length, o.series.length, 'series of the second answer');
    await page.waitForTimeout(500);
    t.equal(errors, [], 'page errors');
    t.equal(await page.locator('dialog[open]').count(), 0, 'error dialog');
    const n = await barPixels(again);
    t.assert(n >= 40, `only ${n} pixels of the first series in the grid`);
  });
  await page.close();
}

// An answer the chart library refuses to draw (a series of a type it does not know, put into
// the answer on its way to the page) opens the error dialog with the page's own text; the
// next evaluation draws again.
async function undrawableChart(browser, server) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url);
  await t.step('a chart the library cannot draw opens the dialog with its reason', async () => {
    await page.route('**/ipc/eval', async (route) => {
      const response = await route.fetch();
      const answer = await response.json();
      answer.options.series[0].type = 'no-such-chart';
      await route.fulfill({ response, json: answer });
    });
    await page.locator('textarea').fill(mock ? 'ds<x.abf>' : `ds<${abf}>`);
    await page.getByRole('button', { name: 'Compile' }).click();
    const dialog = page.locator('dialog[open]');
    await dialog.waitFor();
    t.equal(await dialog.locator('h2').textContent(), 'Error');
    const text = await dialog.locator('p').textContent();
    t.assert(/^The chart could not be drawn: \S/.test(text), `dialog text ${JSON.stringify(text)}`);
    t.equal(await page.locator('.chart-container').count(), 0, 'result area hidden');
    t.equal(await page.locator('main > p').count(), 0, 'frequency cleared');
    await page.unroute('**/ipc/eval');
    await dialog.getByRole('button', { name: 'close modal' }).click();
    await page.getByRole('button', { name: 'Compile' }).click();
    await page.locator('.chart-container canvas').first().waitFor();
    await page.waitForTimeout(300);
    t.equal(await page.locator('dialog[open]').count(), 0, 'dialog after a good answer');
    t.equal(errors, [], 'page errors');
  });
  await page.close();
}

/** Whether a previewed object holds only lists, as a table's map of columns does. */
function isTablePreview(line) {
  return line
    .slice(1, -1)
    .split(', ')
    .every((item) => /: Array\(\d+\)$/.test(item) || item === '…');
}

/**
 * The page's own console lines, objects by kind (a chart's options or a table's map, as the
 * browser previews them) and a failure by its text alone; the browser's lines about failed
 * requests are left out.
 */
function pageLines(lines) {
  return lines
    .filter((l) => !l.startsWith('Failed to load resource:'))
    .map((l) => (l.startsWith('{') ? (isTablePreview(l) ? '<table>' : '<options>') : l))
    .map((l) => (l.startsWith('Failed to save file:') ? 'Failed to save file:' : l));
}

// The desktop path of the export (save dialog, then the file write), only the mock can play it.
async function desktopExport(browser, failWrite) {
  const dir = mkdtempSync(join(tmpdir(), 'voluk-csv-'));
  const target = join(dir, 'Means.csv');
  const server = await startServer(process.execPath, [
    join(here, 'mock-server.mjs'), '--root', pageDir, '--desktop', '--save-path', target, ...(failWrite ? ['--fail-write'] : [])
  ]);
  try {
    const page = await browser.newPage();
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    await page.goto(server.url);
    await page.locator('textarea').fill('ds<x.abf>');
    await page.getByRole('button', { name: 'Compile' }).click();
    await page.locator('.table-container').first().waitFor();
    await page.locator('.table-container').first().getByRole('button', { name: 'Export CSV' }).click();
    await page.waitForTimeout(300);
    const log = await (await fetch(`${server.origin}/__log`)).json();
    const save = log.find((r) => r.command === 'plugin:dialog|save');
    t.equal(save?.args, { options: { filters: [{ name: 'CSV', extensions: ['csv'] }], defaultPath: 'Means.csv' } }, 'save arguments');
    const write = log.find((r) => r.command === 'plugin:fs|write_text_file');
    t.equal(write?.args, { path: target, contents: 'mV,pA\n-65.0625,1.25' }, 'write arguments');
    const success = lines.some((l) => l.startsWith('File saved successfully at:'));
    const failure = lines.some((l) => l.startsWith('Failed to save file:'));
    // Every console line of the page, in order: the eval's (the chart's options are written
    // once when the view is set up and once when it draws them), then the export's.
    t.equal(pageLines(lines), [
      'updating chartOptions', '<table>', '<table>', '<options>', '<options>', 'doing stuff',
      failWrite ? 'Failed to save file:' : `File saved successfully at: ${target}`
    ], 'console lines');
    if (failWrite) {
      t.equal([success, failure, existsSync(target)], [false, true, false], '[success line, failure line, file]');
    } else {
      t.equal([success, failure], [true, false], '[success line, failure line]');
      t.equal(readFileSync(target, 'utf8'), 'mV,pA\n-65.0625,1.25', 'file');
    }
    await page.close();
  } finally {
    await stopServer(server);
    rmSync(dir, { recursive: true, force: true });
  }
}

const browser = await launchBrowser();
let server = null;
let status = 1;
try {
  server = await startServer(serverCommand, serverArgs, { XDG_DATA_HOME: dataHome });
  await servingChecks(server.origin);
  await scenario(browser, server);
  if (!mock) await chartKinds(browser, server);
  if (!mock) await largeHistogram(browser, server);
  await undrawableChart(browser, server);
  if (mock) {
    await t.step('desktop export: save dialog, then the write; success is logged', () => desktopExport(browser, false));
    await t.step('desktop export: a failed write is never reported as saved', () => desktopExport(browser, true));
  }
  status = t.finish();
} catch (e) {
  console.log(`FAIL ${e?.stack ?? e}`);
} finally {
  await stopServer(server);
  await browser.close();
  rmSync(dataHome, { recursive: true, force: true });
}
process.exit(status);

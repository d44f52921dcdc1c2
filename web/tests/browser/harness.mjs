// Shared pieces of the browser tests and the page benchmark: start a server program, read its
// URL line, launch Debian's Chromium headless through playwright-core.
import { spawn } from 'node:child_process';
import { inflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run'
];

/** Parses --name value pairs (and bare --flags) of the command line. */
export function parseArgs(argv, defaults = {}) {
  const out = { ...defaults };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (!a.startsWith('--')) continue;
    const key = a.slice(2);
    if (i + 1 < argv.length && !argv[i + 1].startsWith('--')) out[key] = argv[++i];
    else out[key] = true;
  }
  return out;
}

/**
 * Starts `command args` and resolves with {url, origin, proc} once it prints
 * "Voluk at http://127.0.0.1:PORT/...". Rejects if the program exits first or stays silent.
 */
export function startServer(command, args = [], env = {}) {
  return new Promise((resolvePromise, reject) => {
    const proc = spawn(command, args, {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe']
    });
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      proc.kill();
      reject(new Error(`${command} printed no URL within 20 s\n${out}${err}`));
    }, 20000);
    proc.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/Voluk at (http:\/\/127\.0\.0\.1:\d+\/\S*)/);
      if (m) {
        clearTimeout(timer);
        const url = m[1];
        resolvePromise({ url, origin: new URL(url).origin, proc });
      }
    });
    proc.stderr.on('data', (chunk) => (err += chunk));
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} exited with ${code} before printing its URL\n${out}${err}`));
    });
  });
}

export async function stopServer(server) {
  if (!server || server.proc.exitCode !== null) return;
  const exited = new Promise((r) => server.proc.once('exit', r));
  server.proc.kill('SIGTERM');
  await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
  if (server.proc.exitCode === null) server.proc.kill('SIGKILL');
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS
  });
}

/** A tiny check runner: named steps, failures collected, a closing "N passed, N failed". */
export function checker() {
  let passed = 0;
  let failed = 0;
  return {
    async step(name, fn) {
      try {
        await fn();
        passed++;
        console.log(`ok   ${name}`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${name}\n     ${String(e?.stack ?? e).split('\n').join('\n     ')}`);
      }
    },
    assert(cond, message) {
      if (!cond) throw new Error(message);
    },
    equal(actual, expected, message = '') {
      const a = JSON.stringify(actual);
      const b = JSON.stringify(expected);
      if (a !== b) throw new Error(`${message} expected ${b}, got ${a}`);
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      return failed === 0 ? 0 : 1;
    }
  };
}

/**
 * Where to grab the left handle of the X slider ("dataZoomX") of a chart drawn in `box`
 * from `options`: the slider runs from its `left` to its `right` margin, 30 px high, placed
 * by its `top` or else by its `bottom` (percent texts of the chart's size).
 */
export function xSliderHandle(box, options) {
  const slider = (options.dataZoom ?? []).find((d) => d.id === 'dataZoomX');
  if (!slider) throw new Error('the chart has no X slider');
  const pct = (v, size) => (parseFloat(v) / 100) * size;
  const left = box.x + pct(slider.left ?? '0%', box.width);
  const right = box.x + box.width - pct(slider.right ?? '0%', box.width);
  const centre =
    slider.top !== null && slider.top !== undefined
      ? box.y + pct(slider.top, box.height) + 15
      : box.y + box.height - pct(slider.bottom ?? '0%', box.height) - 15;
  return { x: left + 3, y: centre, span: right - left };
}

/**
 * Decodes a PNG of 8-bit RGB or RGBA pixels, not interlaced (what Chromium's screenshots are),
 * into {width, height, data} with four bytes per pixel.
 */
export function decodePng(png) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (pos < png.length) {
    const length = png.readUInt32BE(pos);
    const type = png.toString('latin1', pos + 4, pos + 8);
    const body = png.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      channels = { 2: 3, 6: 4 }[colour];
      if (depth !== 8 || !channels || interlace !== 0) throw new Error('unsupported PNG layout');
    } else if (type === 'IDAT') idat.push(body);
    else if (type === 'IEND') break;
    pos += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const e = a + b - c;
        const [da, db, dc] = [Math.abs(e - a), Math.abs(e - b), Math.abs(e - c)];
        p = da <= db && da <= dc ? a : db <= dc ? b : c;
      }
      out[i] = (line[i] + p) & 0xff;
    }
  }
  const data = Buffer.alloc(width * height * 4, 255);
  for (let i = 0; i < width * height; i++) rows.copy(data, i * 4, i * channels, i * channels + channels);
  return { width, height, data };
}

/**
 * Pixels of an RGBA image whose colour lies farther than `distance` from every blend of the
 * two given colours: what a single-colour glyph (or the empty box of a missing one) drawn in
 * `ink` on `paper` never has, and a colour emoji has plenty of.
 */
export function pixelsOffBlend({ data }, paper, ink, distance = 60) {
  const d = ink.map((v, k) => v - paper[k]);
  const dd = d.reduce((s, v) => s + v * v, 0) || 1;
  let n = 0;
  for (let i = 0; i < data.length; i += 4) {
    const p = [data[i] - paper[0], data[i + 1] - paper[1], data[i + 2] - paper[2]];
    const t = Math.min(1, Math.max(0, (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / dd));
    const off = Math.hypot(p[0] - t * d[0], p[1] - t * d[1], p[2] - t * d[2]);
    if (off > distance) n++;
  }
  return n;
}

// Shared pieces of the browser tests and the page benchmark: start a server program, read its
// URL line, launch Debian's Chromium headless through playwright-core.
import { spawn } from 'node:child_process';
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

// Computed styles of every element of the page, in the light and the dark colour scheme, for
// comparing two builds of the page (a change of the stylesheet's layout that must not show).
//
//   node computed-styles.mjs --page DIR --out FILE.json
//   node computed-styles.mjs --compare A.json B.json
//
// The page runs against the mock server in the states that bring every component on screen:
// the result area with chart and tables, the sidebar open with its cards, the error dialog.
// Interactive states (hover, active, focus) are forced on the buttons and the text area.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, parseArgs, startServer, stopServer } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = parseArgs(process.argv.slice(2));

if (args.compare) {
  const [a, b] = process.argv.slice(process.argv.indexOf('--compare') + 1).map((f) => JSON.parse(readFileSync(f, 'utf8')));
  let differences = 0;
  let compared = 0;
  for (const key of new Set([...Object.keys(a), ...Object.keys(b)])) {
    if (!(key in a) || !(key in b)) {
      console.log(`only in ${key in a ? 'the first' : 'the second'}: ${key}`);
      differences++;
      continue;
    }
    for (const prop of new Set([...Object.keys(a[key]), ...Object.keys(b[key])])) {
      compared++;
      if (a[key][prop] !== b[key][prop]) {
        differences++;
        if (differences <= 50) console.log(`${key} ${prop}: ${a[key][prop]} -> ${b[key][prop]}`);
      }
    }
  }
  console.log(`${Object.keys(a).length} element states, ${compared} properties compared, ${differences} differences`);
  process.exit(differences === 0 ? 0 : 1);
}

// Serialised in the page: a path of tag names and positions, so that the two builds' class
// names (scoping hashes) do not enter the keys.
function dumpStyles(label) {
  const out = {};
  const path = (el) => {
    const parts = [];
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      const i = e.parentElement ? [...e.parentElement.children].indexOf(e) : 0;
      parts.unshift(`${e.tagName.toLowerCase()}[${i}]`);
    }
    return parts.join('>');
  };
  const record = (key, style) => {
    const o = {};
    for (let i = 0; i < style.length; i++) o[style[i]] = style.getPropertyValue(style[i]);
    // Custom properties are not all listed by index in every engine version.
    for (const p of ['--card-bg-light', '--card-bg-dark', '--text-light', '--text-dark', '--code-bg-light', '--code-bg-dark', '--accent',
      '--background-color', '--text-color', '--border-color', '--header-background-color', '--button-background', '--button-hover', '--button-text'])
      o[p] = style.getPropertyValue(p);
    out[key] = o;
  };
  for (const el of document.querySelectorAll('*')) {
    // The chart library's own elements, and the head, whose links differ between builds.
    if (el.closest('.chart-container > div > *') || el.closest('head')) continue;
    const key = `${label} ${path(el)}`;
    record(key, getComputedStyle(el));
    for (const pseudo of ['::before', '::after', '::backdrop']) {
      const s = getComputedStyle(el, pseudo);
      if (pseudo === '::backdrop' ? el.tagName === 'DIALOG' && el.open : s.content !== 'none' && s.content !== 'normal')
        record(`${key}${pseudo}`, s);
    }
  }
  return out;
}

const pageDir = resolve(args.page ?? join(here, '../../build'));
const server = await startServer(process.execPath, [join(here, 'mock-server.mjs'), '--root', pageDir]);
const browser = await launchBrowser();
const all = {};
try {
  for (const scheme of ['light', 'dark']) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, colorScheme: scheme, reducedMotion: 'reduce' });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const force = async (selector, states) => {
      const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
      const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
      for (const nodeId of nodeIds) await cdp.send('CSS.forcePseudoState', { nodeId, forcedPseudoClasses: states });
    };
    const settle = () => page.waitForTimeout(600); // every transition of the stylesheet is shorter
    const take = async (label) => {
      await settle();
      Object.assign(all, await page.evaluate(dumpStyles, `${scheme} ${label}`));
    };
    await page.goto(server.url);
    await page.locator('textarea').waitFor();
    await take('start');
    await page.locator('textarea').fill('ds<x.abf>');
    await page.getByRole('button', { name: 'Compile' }).click();
    await page.locator('.table-container').first().waitFor();
    await take('result');
    for (const states of [['hover'], ['active'], ['focus'], ['hover', 'active']]) {
      await force('button, textarea', states);
      await take(`result:${states.join(':')}`);
    }
    await force('button, textarea', []);
    await page.getByRole('button', { name: 'open sidebar' }).click();
    await page.locator('.sidebar.open .card').first().waitFor();
    await take('sidebar');
    await force('button', ['hover', 'active', 'focus']);
    await take('sidebar:hover:active:focus');
    await force('button', []);
    await page.locator('.close-button').click();
    await page.locator('textarea').fill('ds<');
    await page.getByRole('button', { name: 'Compile' }).click();
    await page.locator('dialog[open]').waitFor();
    await take('dialog');
    await context.close();
  }
} finally {
  await browser.close();
  await stopServer(server);
}
writeFileSync(args.out, JSON.stringify(all));
console.log(`${Object.keys(all).length} element states written to ${args.out}`);

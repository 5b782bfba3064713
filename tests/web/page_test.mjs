// The page in a real browser: Debian's chromium driven by playwright-core,
// the page served on 127.0.0.1 by a server this test starts and stops. Every
// answer the page shows is compared with the native dfp-solve's on the same
// arguments, byte for byte.
//
// Usage: node page_test.mjs --page DIR --solve DFP_SOLVE [--screenshot FILE]
// Exit status: 0 passed, 1 failed, 77 skipped (no browser, no driver, no page).
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const SKIP = 77;
const CHROMIUM = process.env.DFP_CHROMIUM || '/usr/bin/chromium';
const HIMMELBLAU = '(x0^2 + x1 - 11)^2 + (x0 + x1^2 - 7)^2';
// How long one step of the page may take before the test gives up, in ms.
const STEP_TIMEOUT = 30000;

function argument(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const pageDir = argument('--page') && path.resolve(argument('--page'));
const solve = argument('--solve');
const screenshot = argument('--screenshot');

function skip(why) {
  console.log('SKIPPED: ' + why);
  process.exit(SKIP);
}

if (!fs.existsSync(CHROMIUM)) skip(CHROMIUM + ' is missing (sh scripts/setup.sh installs Debian\'s chromium)');
let chromium;
try {
  const here = path.dirname(fileURLToPath(import.meta.url));
  ({ chromium } = createRequire(path.join(here, 'package.json'))('playwright-core'));
} catch (e) {
  skip('the npm package playwright-core is missing (sh scripts/setup.sh runs npm ci in tests/web)');
}
if (!pageDir || !fs.existsSync(path.join(pageDir, 'dfp.wasm'))) skip('the page is not built in ' + pageDir);
if (!solve || !fs.existsSync(solve)) {
  console.error('FAILED: the native dfp-solve is missing: ' + solve);
  process.exit(1);
}

let failures = 0;
function check(ok, what, detail = '') {
  console.log((ok ? 'ok     ' : 'FAILED ') + what + (ok || !detail ? '' : '\n       ' + detail));
  if (!ok) ++failures;
}

// ---------------------------------------------------------------------------
// The servers: the folder as it is, on 127.0.0.1; one cross-origin isolated,
// so the stop button can hand the search's minima so far back, one plain.
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm', '.svg': 'image/svg+xml' };
async function serve(isolated) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(pageDir, name === '/' ? 'index.html' : name);
    if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' };
    if (isolated) {
      headers['Cross-Origin-Opener-Policy'] = 'same-origin';
      headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
    }
    response.writeHead(200, headers);
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: 'http://127.0.0.1:' + server.address().port + '/' };
}
const isolated = await serve(true);
const plain = await serve(false);
const url = isolated.url;
// A search long enough to stop: 100 000 starts on a sextic in three variables.
const LONG_SEARCH = 'x0^6 + x1^6 + x2^6 - 3*x0^2 - 3*x1^2 - 3*x2^2 + x0*x1*x2';

// The native program on the page's own arguments, the picture to a file of ours.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'dfp-web-'));
function native(args) {
  const picture = path.join(work, 'picture.svg');
  const mapped = args.map((a) => (a === '/dfp-picture.svg' ? picture : a));
  fs.rmSync(picture, { force: true });
  const r = spawnSync(solve, mapped, { encoding: 'utf8' });
  return { status: r.status, out: r.stdout, err: r.stderr,
           svg: fs.existsSync(picture) ? fs.readFileSync(picture, 'utf8') : undefined };
}

// The raw text of the refined point and its F in dfp-solve's JSON.
function refinedTokens(json) {
  const number = '(-?[0-9.eE+-]+)';
  const m = json.match(new RegExp('"refined": \\{\\s*"x": \\[\\s*' + number + ',\\s*' + number +
                                  '\\s*\\],\\s*"f": ' + number));
  return m ? { x: '(' + m[1] + ', ' + m[2] + ')', f: m[3] } : null;
}

const browser = await chromium.launch({ executablePath: CHROMIUM });
const figures = {};
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));

  // Loading solves the page's own example: the time to its certified answer.
  await page.goto(url);
  await page.waitForSelector('body[data-first-answer]', { timeout: STEP_TIMEOUT });
  // Measured and reported (the target is 1 s), not checked: a loaded machine
  // must not fail the test.
  figures.loadToWorkerReadyMs = Math.round(Number(await page.getAttribute('body', 'data-ready')));
  figures.loadToFirstAnswerMs = Math.round(Number(await page.getAttribute('body', 'data-first-answer')));

  const answers = async () => Number((await page.getAttribute('body', 'data-answers')) || 0);
  async function minimise(polynomial, start, how = 'click') {
    const before = await answers();
    await page.fill('#polynomial', polynomial);
    await page.fill('#start', start);
    if (how === 'enter') await page.press('#polynomial', 'Enter');
    else await page.click('#minimise');
    await page.waitForFunction((n) => Number(document.body.dataset.answers || 0) > n ||
                                     document.getElementById('polynomial-error').textContent !== '',
                               before, { timeout: STEP_TIMEOUT });
  }

  // Himmelblau from (1, 1), typed and sent with the keyboard's Enter.
  await minimise(HIMMELBLAU, '1, 1', 'enter');
  const args = JSON.parse(await page.getAttribute('#answer', 'data-args'));
  const pageJson = await page.getAttribute('#answer', 'data-json');
  const nat = native(args);
  check(nat.status === 0, 'native dfp-solve reached the minimum', nat.err);
  check(pageJson === nat.out, 'the page\'s JSON is dfp-solve --format json byte for byte',
        'page:\n' + pageJson + '\nnative:\n' + nat.out);
  const tokens = refinedTokens(nat.out);
  const shownX = await page.textContent('[data-field=refined-x]');
  const shownF = await page.textContent('[data-field=refined-f]');
  check(tokens && shownX === tokens.x && shownF === tokens.f, 'the shown minimum is dfp-solve\'s digit for digit',
        'shown ' + shownX + ' F ' + shownF + '; dfp-solve ' + JSON.stringify(tokens));
  check((await page.textContent('[data-field=kind]')) === 'strict minimum', 'the minimum is certified as strict');
  const pageSvg = await page.evaluate(async () => (await fetch(document.getElementById('download-svg').href)).text());
  check(pageSvg === nat.svg, 'the picture is dfp-solve --plot\'s SVG byte for byte');
  const stepRows = await page.$$eval('#steps tbody tr', (rows) => rows.length);
  check(stepRows === JSON.parse(nat.out).path.length, 'one row of the step table for each point of the path',
        stepRows + ' rows');
  const trace = await page.textContent('#trace');
  const nativeTrace = native(JSON.parse(await page.getAttribute('#answer', 'data-trace-args'))).out;
  check(trace.length > 0 && trace === nativeTrace, 'the trace is dfp-solve\'s UTF-8 text',
        'page ' + trace.length + ' chars, native ' + nativeTrace.length);

  // The trace in English, where this dfp-solve has --lang en.
  const languages = await page.$$eval('#lang option', (o) => o.map((e) => e.value));
  const nativeEnglish = native(['--lang', 'en', '--', 'x0^2']);
  check(languages.includes('en') === (nativeEnglish.status === 0), 'English is offered where dfp-solve has it',
        JSON.stringify(languages));
  if (languages.includes('en')) {
    await page.selectOption('#lang', 'en');
    await minimise(HIMMELBLAU, '1, 1');
    const traceArgs = JSON.parse(await page.getAttribute('#answer', 'data-trace-args'));
    const english = await page.textContent('#trace');
    check(traceArgs.includes('en') && english === native(traceArgs).out && english !== trace,
          'the English trace is dfp-solve --lang en\'s');
    await page.selectOption('#lang', 'ru');
    await minimise(HIMMELBLAU, '1, 1');
  }

  // A screenshot of that answer for the README: the form, the answer, the picture.
  if (screenshot) {
    const box = await page.evaluate(() => {
      const r = document.getElementById('picture-section').getBoundingClientRect();
      return r.bottom + window.scrollY;
    });
    await page.screenshot({ path: screenshot, clip: { x: 0, y: 0, width: 1280, height: Math.ceil(box) + 16 },
                            fullPage: true });
  }

  // Bad expressions: the parser's message under the input, the caret at its column.
  for (const bad of ['x0^2 + x3*x1', 'x0^2 + 2×x1', '(x0 + 1']) {
    await minimise(bad, '');
    const message = await page.textContent('#polynomial-error');
    const column = Number(await page.getAttribute('#polynomial-caret', 'data-column'));
    const caret = await page.textContent('#polynomial-caret');
    const err = native(['--', bad]).err;
    const nativeColumn = Number((err.match(/column (\d+)/) || [])[1]);
    check(message === err.split('\n')[0].replace(/^dfp-solve: /, ''), 'the message of ' + bad + ' is dfp-solve\'s',
          message + ' | ' + err);
    check(column === nativeColumn && caret === ' '.repeat(column - 1) + '^',
          'the caret of ' + bad + ' is at column ' + nativeColumn, 'page column ' + column);
    // The caret's text starts where the input's text starts, in the same font.
    const geometry = await page.evaluate(() => {
      const start = (id) => {
        const e = document.getElementById(id);
        const s = getComputedStyle(e);
        return { left: e.getBoundingClientRect().left + parseFloat(s.paddingLeft) + parseFloat(s.borderLeftWidth),
                 font: s.fontFamily + ' ' + s.fontSize };
      };
      return { input: start('polynomial'), caret: start('polynomial-caret') };
    });
    check(Math.abs(geometry.input.left - geometry.caret.left) < 0.5 && geometry.input.font === geometry.caret.font,
          'the caret lines up with the input\'s characters', JSON.stringify(geometry));
  }

  // What dfp-solve reads from a file or standard input is, on the page, only
  // text: the parser's message, nothing read.
  for (const [text, column] of [['@/etc/passwd', 1], ['-', 2]]) {
    await minimise(text, '');
    const message = await page.textContent('#polynomial-error');
    check(message.startsWith('polynomial, column ' + column + ':') &&
          Number(await page.getAttribute('#polynomial-caret', 'data-column')) === column,
          'the page reads no file or input for ' + text, message);
  }

  // Three variables: three slices in the picture.
  await minimise('x0^2 + x1^2 + x2^2 + x0*x1 - x2', '1, 1, 1');
  const panels = await page.$$eval('#picture svg g.panel', (g) => g.length);
  check(panels === 3, 'a = 3 shows three panels', panels + ' panels');

  // The global search: every minimum of Himmelblau, as dfp-solve --global finds them.
  await page.fill('#polynomial', HIMMELBLAU);
  const searchStarted = Date.now();
  await page.click('#global');
  await page.waitForSelector('body[data-search-status]', { timeout: STEP_TIMEOUT });
  figures.himmelblauSearchMs = Date.now() - searchStarted;
  const searchArgs = JSON.parse(await page.getAttribute('#minima-section', 'data-args'));
  const searchJson = await page.getAttribute('#minima-section', 'data-json');
  const rows = await page.$$eval('#minima tbody tr', (r) => r.length);
  check(rows === 4 && (await page.getAttribute('body', 'data-search-status')) === 'minima',
        'the search lists Himmelblau\'s four minima', rows + ' rows');
  const nativeSearch = native(searchArgs);
  // The leading form's least value on the circle is found from sampled
  // directions (std::cos, std::sin), and the WebAssembly libm may differ from
  // glibc's in the last bit there; it reaches the lower bound F >= L too. The
  // rest (the region proven, the runs, every minimum) is the same bytes.
  const withoutSampled = (text) => {
    const j = JSON.parse(text);
    for (const k of ['leading_minimum', 'leading_argmin', 'lower_bound']) delete j.region[k];
    return JSON.stringify(j);
  };
  check(withoutSampled(searchJson) === withoutSampled(nativeSearch.out),
        'the search\'s JSON is dfp-solve --global\'s, but for the sampled leading form',
        'page:\n' + searchJson + '\nnative:\n' + nativeSearch.out);

  // A long search, stopped: its own status, and the minima of the runs made.
  await page.evaluate(() => delete document.body.dataset.searchStatus);
  await page.fill('#polynomial', LONG_SEARCH);
  await page.fill('#starts', '100000');
  await page.click('#global');
  await page.waitForFunction(() => Number(document.getElementById('progress').value) > 0, null,
                             { timeout: STEP_TIMEOUT });
  await page.click('#stop');
  await page.waitForSelector('body[data-search-status]', { timeout: STEP_TIMEOUT });
  const stopped = await page.getAttribute('body', 'data-search-status');
  const summary = await page.textContent('#minima-summary');
  const stoppedRows = await page.$$eval('#minima tbody tr', (r) => r.length);
  check(stopped === 'stopped' && /Stopped/.test(summary) && stoppedRows > 0,
        'a stopped search says it was stopped and lists the minima of its runs', summary);
  await page.fill('#starts', '');

  // Served without isolation the stop button ends the worker; a new one answers.
  const plainPage = await context.newPage();
  plainPage.on('pageerror', (e) => errors.push(String(e)));
  await plainPage.goto(plain.url);
  await plainPage.waitForSelector('body[data-first-answer]', { timeout: STEP_TIMEOUT });
  await plainPage.fill('#polynomial', LONG_SEARCH);
  await plainPage.fill('#starts', '100000');
  await plainPage.click('#global');
  await plainPage.waitForFunction(() => Number(document.getElementById('progress').value) > 0, null,
                                  { timeout: STEP_TIMEOUT });
  await plainPage.click('#stop');
  const plainStatus = await plainPage.textContent('#status');
  check((await plainPage.getAttribute('body', 'data-search-status')) === 'stopped' && /^Stopped after/.test(plainStatus),
        'without isolation a stopped search says so and keeps nothing', plainStatus);
  await plainPage.waitForSelector('#minimise:not([disabled])', { timeout: STEP_TIMEOUT });
  await plainPage.fill('#polynomial', HIMMELBLAU);
  await plainPage.click('#minimise');
  await plainPage.waitForFunction(() => Number(document.body.dataset.answers) >= 2, null, { timeout: STEP_TIMEOUT });
  check(true, 'after that stop a new worker answers');
  await plainPage.close();

  // Opened from a file, where no worker may start: it says to serve it.
  const filePage = await context.newPage();
  await filePage.goto('file://' + path.join(pageDir, 'index.html'));
  await filePage.waitForFunction(() => /static web server/.test(document.getElementById('status').textContent), null,
                                 { timeout: STEP_TIMEOUT });
  check(true, 'opened from a file the page says to serve it');
  await filePage.close();

  // A phone's width: nothing wider than the screen but the scrolled tables.
  await page.setViewportSize({ width: 390, height: 844 });
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(overflow <= 0, 'readable on a phone: no sideways scrolling', overflow + ' px too wide');

  check(errors.length === 0, 'no script errors on the page', errors.join('\n'));
} finally {
  await browser.close();
  isolated.server.close();
  plain.server.close();
  fs.rmSync(work, { recursive: true, force: true });
}

// The download's size: dfp.wasm and dfp.js, compressed.
const bytes = ['dfp.wasm', 'dfp.js'].map((f) => fs.readFileSync(path.join(pageDir, f)));
figures.rawBytes = bytes.reduce((s, b) => s + b.length, 0);
figures.gzip9Bytes = bytes.reduce((s, b) => s + zlib.gzipSync(b, { level: 9 }).length, 0);
figures.brotliBytes = bytes.reduce((s, b) => s + zlib.brotliCompressSync(b, {
  params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length, 0);
check(figures.gzip9Bytes <= 1000000, 'dfp.wasm and dfp.js are at most 1 MB compressed', figures.gzip9Bytes + ' bytes');
console.log('figures: ' + JSON.stringify(figures));
process.exit(failures ? 1 : 0);

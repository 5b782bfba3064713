// The page: reads the form, asks the worker (worker.js) to run dfp-solve,
// and shows what it answered. Numbers are shown as dfp-solve wrote them,
// digit for digit: its JSON is read with every number kept as its text.
'use strict';

// The trace languages by their --lang names.
const LANGUAGE_NAMES = { ru: 'Русский', en: 'English' };

const $ = (id) => document.getElementById(id);
const form = $('problem');
const polynomialInput = $('polynomial');
const statusLine = $('status');
let worker = null;
let ready = false;
let nextId = 1;
let running = null;       // {id, kind, stop} of the job in the worker
let downloadUrls = [];

// JSON with every number kept as the string dfp-solve printed.
function parseRaw(text) {
  const quoted = text.replace(/"(?:[^"\\]|\\.)*"|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g,
    (match, number) => (number === undefined ? match : '"' + number + '"'));
  return JSON.parse(quoted);
}

function element(tag, text, attributes = {}) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = text;
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  return e;
}

function vector(values) {
  return '(' + values.join(', ') + ')';
}

function setStatus(text, isError = false) {
  statusLine.textContent = text;
  statusLine.classList.toggle('error', isError);
}

// A shell word as a reader would type it.
function shellWord(word) {
  return /^[A-Za-z0-9_.,\/=:+-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
}

// ---------------------------------------------------------------------------
// The worker

function startWorker() {
  ready = false;
  try {
    worker = new Worker('worker.js');
  } catch (e) {
    // A page opened from a file may not start workers.
    setStatus('The minimiser could not start (' + e.message + '). Serve this folder with a static web ' +
              'server and open it from there.', true);
    return;
  }
  worker.onmessage = (event) => {
    const m = event.data;
    if (m.type === 'ready') {
      ready = true;
      if (!document.body.dataset.ready) document.body.dataset.ready = String(performance.now());
      setLanguages(m.languages);
      setBusy(false);
      if (!statusLine.classList.contains('error')) setStatus('Ready.');
      if (!document.body.dataset.firstAnswer) minimise();
    } else if (m.type === 'failed') {
      setStatus('The minimiser could not be loaded: ' + m.message, true);
    } else if (m.type === 'progress' && running && m.id === running.id) {
      showProgress(m.done, m.total);
    } else if (m.type === 'result' && running && m.id === running.id) {
      const job = running;
      running = null;
      if (m.broken) {
        worker.terminate();
        startWorker();
        setBusy(true);
        setStatus('The minimiser failed (' + m.reply.err.trim() + '); it has been restarted.', true);
        return;
      }
      setBusy(false);
      if (m.kind === 'global') showSearch(m, job);
      else showSolve(m, job);
    }
  };
  worker.onerror = (event) => setStatus('The minimiser failed: ' + (event.message || 'it could not be loaded') +
                                        '. Serve this folder with a static web server and open it from there.', true);
}

function setLanguages(languages) {
  const select = $('lang');
  const chosen = select.value;
  select.replaceChildren(...languages.map((l) => element('option', LANGUAGE_NAMES[l] || l, { value: l })));
  if (languages.includes(chosen)) select.value = chosen;
  select.title = languages.includes('en') ? '' : 'This build traces in Russian only';
}

function setBusy(busy) {
  $('minimise').disabled = busy || !ready;
  $('global').disabled = busy || !ready;
  $('stop').disabled = !(busy && running && running.kind === 'global');
  form.setAttribute('aria-busy', busy ? 'true' : 'false');
}

function send(kind, options) {
  if (!ready || running) return;
  clearError();
  const id = nextId++;
  const job = { id, kind, stop: null, started: performance.now(), lang: $('lang').value };
  const message = { id, kind, options, polynomial: polynomialInput.value, lang: $('lang').value };
  // A search can be stopped with its minima so far where the page may share
  // memory with the worker; elsewhere the stop button ends the worker.
  if (kind === 'global' && self.crossOriginIsolated && typeof SharedArrayBuffer === 'function') {
    job.stop = new SharedArrayBuffer(4);
    message.stop = job.stop;
  }
  running = job;
  setBusy(true);
  if (kind === 'global') {
    $('progress-box').hidden = false;
    showProgress(0, 0);
    setStatus('Searching for every minimum…');
  } else {
    setStatus('Minimising…');
  }
  worker.postMessage(message);
}

function stop() {
  if (!running || running.kind !== 'global') return;
  if (running.stop) {
    Atomics.store(new Int32Array(running.stop), 0, 1);
    setStatus('Stopping after the runs under way…');
    return;
  }
  // No shared memory: the worker is ended and a new one loaded.
  const done = $('progress').value;
  worker.terminate();
  running = null;
  $('minima-section').hidden = true;
  setStatus('Stopped after ' + done + ' runs; no answer was kept (this page is not cross-origin isolated, ' +
            'so the search could not hand back its minima so far).');
  document.body.dataset.searchStatus = 'stopped';
  startWorker();
  setBusy(true);
}

function showProgress(done, total) {
  const bar = $('progress');
  bar.max = Math.max(total, 1);
  bar.value = done;
  $('progress-text').textContent = total ? done + ' of ' + total + ' runs' : '';
}

// ---------------------------------------------------------------------------
// The form

function options(kind) {
  const list = [];
  const start = $('start').value.trim();
  const eps = $('eps').value.trim();
  const steps = $('max-steps').value.trim();
  // The search picks its own starts and, unless told, a tighter eps.
  if (kind === 'solve' && start !== '') list.push('--start', start);
  if (eps !== '' && (kind === 'solve' || eps !== $('eps').defaultValue)) list.push('--eps', eps);
  if (steps !== '') list.push('--max-steps', steps);
  if ($('maximise').checked) list.push('--maximise');
  const starts = $('starts').value.trim();
  if (kind === 'global' && starts !== '') list.push('--starts', starts);
  return list;
}

function minimise() {
  send('solve', options('solve'));
}

function clearError() {
  $('polynomial-error').textContent = '';
  $('polynomial-caret').textContent = '';
  delete $('polynomial-caret').dataset.column;
  polynomialInput.removeAttribute('aria-invalid');
}

// The column (from 1, in characters) of a byte offset in the UTF-8 of text.
function columnOf(text, position) {
  const bytes = new TextEncoder().encode(text).slice(0, Math.max(0, position));
  return [...new TextDecoder().decode(bytes)].length + 1;
}

// The parser's message under the input, a caret at its column.
function showInputError(reply) {
  const firstLine = reply.err.split('\n')[0].replace(/^dfp-solve: /, '');
  $('polynomial-error').textContent = firstLine;
  const caret = $('polynomial-caret');
  if (reply.error.position >= 0) {
    const column = columnOf(polynomialInput.value, reply.error.position);
    caret.textContent = ' '.repeat(column - 1) + '^';
    caret.dataset.column = String(column);
    caret.style.textIndent = -polynomialInput.scrollLeft + 'px';
  }
  polynomialInput.setAttribute('aria-invalid', 'true');
  setStatus('The polynomial has an error; see under it.', true);
  polynomialInput.focus();
}

function showFailure(reply) {
  if (reply.error && reply.error.what === 'polynomial') {
    showInputError(reply);
  } else {
    setStatus(reply.err.trim().replace(/^dfp-solve: /, '') || 'dfp-solve failed', true);
  }
}

function commandLine(args) {
  return 'dfp-solve ' + args.map((a) => (a === '/dfp-picture.svg' ? 'picture.svg' : shellWord(a))).join(' ');
}

function setDownloads(json, svg, name) {
  for (const url of downloadUrls) URL.revokeObjectURL(url);
  downloadUrls = [];
  const link = (id, text, type) => {
    const a = $(id);
    a.hidden = text === undefined;
    if (text === undefined) return;
    const url = URL.createObjectURL(new Blob([text], { type }));
    downloadUrls.push(url);
    a.href = url;
  };
  link('download-json', json, 'application/json');
  link('download-svg', svg, 'image/svg+xml');
  $('download-json').download = name + '.json';
  $('download-svg').download = name + '.svg';
}

// Our own renderer's SVG, inserted with anything active taken out.
function showPicture(svgText, label) {
  const box = $('picture');
  box.replaceChildren();
  $('picture-section').hidden = svgText === undefined;
  if (svgText === undefined) return;
  const doc = new DOMParser().parseFromString(svgText, 'image/svg+xml');
  const svg = doc.documentElement;
  if (svg.nodeName !== 'svg') return;
  for (const e of svg.querySelectorAll('script, foreignObject')) e.remove();
  for (const e of [svg, ...svg.querySelectorAll('*')]) {
    for (const attribute of [...e.attributes]) {
      if (/^on/i.test(attribute.name) || /^\s*javascript:/i.test(attribute.value)) e.removeAttribute(attribute.name);
    }
  }
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', label);
  box.append(document.importNode(svg, true));
}

function addTerm(list, name, value, field) {
  list.append(element('dt', name), element('dd', value, { 'data-field': field }));
}

function showSolve(m, job) {
  const reply = m.reply;
  $('minima-section').hidden = true;
  $('progress-box').hidden = true;
  if (reply.exit === 2 || (reply.exit === 3 && !reply.out)) {
    showFailure(reply);
    return;
  }
  const r = parseRaw(reply.out);
  const list = $('answer-list');
  list.replaceChildren();
  const kind = r.certified ? r.kind : 'not certified (' + r.ending + ')';
  addTerm(list, 'Kind', kind, 'kind');
  if (r.certified) {
    addTerm(list, 'Refined point', vector(r.refined.x), 'refined-x');
    addTerm(list, 'F there', r.refined.f, 'refined-f');
    addTerm(list, '|g| there', r.refined.gradient_norm, 'gradient-norm');
    addTerm(list, 'Eigenvalues of the Hessian', vector(r.eigenvalues), 'eigenvalues');
    if (r.unbounded) addTerm(list, 'F unbounded below along', vector(r.direction), 'direction');
  }
  addTerm(list, 'Continuations', r.continuations, 'continuations');
  addTerm(list, 'Where the float run ended', vector(r.x) + ', F = ' + r.f, 'x');
  addTerm(list, 'Ending', r.ending + ', ' + r.steps + ' steps', 'ending');
  addTerm(list, 'Same as', commandLine(m.args), 'command');
  $('answer').hidden = false;
  $('answer-title').textContent = r.reached ? 'The answer' : 'The answer (no minimum reached)';
  $('answer').dataset.json = reply.out;
  $('answer').dataset.args = JSON.stringify(m.args);
  $('answer').dataset.traceArgs = JSON.stringify(m.traceArgs);
  setDownloads(reply.out, reply.svg, 'dfp');
  showPicture(reply.svg, 'Level curves of F and the path of the run');
  showSteps(r);
  showTrace(m.trace, job.lang);
  const seconds = ((performance.now() - job.started) / 1000).toFixed(3);
  setStatus((r.reached ? 'Done' : 'Done, but no minimum was reached') + ' in ' + seconds + ' s.');
  if (!document.body.dataset.firstAnswer && r.certified) {
    document.body.dataset.firstAnswer = String(performance.now());
  }
  document.body.dataset.answers = String(Number(document.body.dataset.answers || 0) + 1);
}

function showSteps(r) {
  const path = r.path || [];
  const a = Number(r.input.vars);
  const head = element('tr');
  head.append(element('th', 'Step', { scope: 'col' }));
  for (let k = 0; k < a; ++k) head.append(element('th', 'x' + k, { scope: 'col' }));
  head.append(element('th', 'F', { scope: 'col' }), element('th', 'Descent', { scope: 'col' }));
  $('steps').tHead.replaceChildren(head);
  const rows = path.map((p, i) => {
    const row = element('tr');
    row.append(element('th', String(i), { scope: 'row' }));
    for (const x of p.x) row.append(element('td', x));
    row.append(element('td', p.f), element('td', p.descent ? 'continuation ' + p.descent : 'first'));
    return row;
  });
  $('steps').tBodies[0].replaceChildren(...rows);
  $('steps-section').hidden = path.length === 0;
}

function showTrace(trace, lang) {
  $('trace-section').hidden = !trace;
  if (!trace) return;
  $('trace').textContent = trace.out + trace.err;
  $('trace').lang = lang;
}

function showSearch(m, job) {
  const reply = m.reply;
  $('progress-box').hidden = true;
  if (reply.exit === 2 && !reply.out) {
    showFailure(reply);
    return;
  }
  const r = parseRaw(reply.out);
  $('answer').hidden = true;
  $('steps-section').hidden = true;
  $('trace-section').hidden = true;
  const rows = r.minima.map((q, i) => {
    const row = element('tr');
    row.append(element('th', String(i + 1), { scope: 'row' }), element('td', vector(q.x)), element('td', q.f),
               element('td', vector(q.eigenvalues)), element('td', q.kind), element('td', q.starts));
    return row;
  });
  $('minima').tBodies[0].replaceChildren(...rows);
  const runs = r.runs || {};
  let summary = r.status === 'minima' ? r.minima.length + (r.minima.length === 1 ? ' minimum' : ' minima') +
    ' from ' + r.starts + ' starts; the first is the global candidate.' : 'Status: ' + r.status + '.';
  if (r.status === 'stopped') summary += ' Stopped: ' + r.minima.length + ' minima from the runs made; others may exist.';
  if (r.unbounded) summary += ' F falls without bound heading out towards ' + vector(r.unbounded.direction) + '.';
  if (r.message) summary += ' ' + r.message;
  if (runs.minimum !== undefined) {
    summary += ' Runs: ' + runs.minimum + ' at a minimum, ' + runs.elsewhere + ' elsewhere, ' + runs.uncertified +
      ' uncertified, ' + runs.not_run + ' not run.';
  }
  $('minima-summary').textContent = summary;
  $('minima-section').hidden = false;
  $('minima-section').dataset.json = reply.out;
  $('minima-section').dataset.args = JSON.stringify(m.args);
  document.body.dataset.searchStatus = r.status;
  setDownloads(reply.out, reply.svg, 'dfp-global');
  $('answer').hidden = true;
  showPicture(reply.svg, 'Level curves of F with every minimum found');
  // The downloads live in the answer section; show it with the search's line.
  $('answer-list').replaceChildren();
  addTerm($('answer-list'), 'Same as', commandLine(m.args), 'command');
  $('answer-title').textContent = 'The search';
  $('answer').hidden = false;
  const seconds = ((performance.now() - job.started) / 1000).toFixed(3);
  setStatus('Search ' + (r.status === 'stopped' ? 'stopped' : 'done') + ' in ' + seconds + ' s.');
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  minimise();
});
$('global').addEventListener('click', () => send('global', options('global')));
$('stop').addEventListener('click', stop);
polynomialInput.addEventListener('input', clearError);
polynomialInput.addEventListener('scroll', () => {
  $('polynomial-caret').style.textIndent = -polynomialInput.scrollLeft + 'px';
});

startWorker();
setBusy(false);

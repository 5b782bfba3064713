// The page's worker: dfp-solve compiled to WebAssembly runs here, so the page
// stays responsive however long a global search takes.
//
// Messages in:  {id, kind: 'solve' | 'global', options: [...], polynomial, lang, stop}
//   options are dfp-solve's own (--start, --eps, --max-steps, --maximise);
//   stop, when the page is cross-origin isolated, is a SharedArrayBuffer
//   whose first Int32 the page sets to ask the search to stop.
// Messages out: {type: 'ready', languages} once loaded;
//   {type: 'progress', id, done, total} during a search;
//   {type: 'result', id, kind, args, reply, trace, traceArgs} with dfp-solve's reply
//   (exit, out, err, svg, error; see web/wasm_api.cpp).
'use strict';

importScripts('dfp.js');

// The picture's file inside the module (web/wasm_api.cpp reads it back).
const PLOT_FILE = '/dfp-picture.svg';
// The longest request passed on; dfp-solve refuses longer polynomials itself.
const MAX_REQUEST_CHARS = 32768;
// Progress messages at most this often, in milliseconds.
const PROGRESS_INTERVAL = 50;

let dfp = null;

function run(args) {
  const request = JSON.stringify(args);
  if (request.length > MAX_REQUEST_CHARS) {
    return { exit: 2, out: '', err: 'dfp-web: the input is longer than ' + MAX_REQUEST_CHARS + ' characters\n' };
  }
  const size = dfp.lengthBytesUTF8(request) + 1;
  const pointer = dfp._malloc(size);
  dfp.stringToUTF8(request, pointer, size);
  const replyPointer = dfp._dfp_web_run(pointer);
  dfp._free(pointer);
  const reply = dfp.UTF8ToString(replyPointer);
  dfp._free(replyPointer);
  return JSON.parse(reply);
}

// The trace languages this build of dfp-solve has: Russian always, English
// where it takes --lang en (with a trace to apply to).
function languages() {
  const english = run(['--lang', 'en', '--', 'x0^2 + x1^2']);
  return english.exit === 0 ? ['ru', 'en'] : ['ru'];
}

function solve(message) {
  const tail = ['--', message.polynomial];
  const args = [...message.options, '--format', 'json', '--path', '--plot', PLOT_FILE, ...tail];
  const reply = run(args);
  let trace = null;
  let traceArgs = null;
  if (reply.exit !== 2 && !reply.error) {
    const lang = message.lang && message.lang !== 'ru' ? ['--lang', message.lang] : [];
    traceArgs = [...message.options, ...lang, ...tail];
    trace = run(traceArgs);
  }
  return { args, reply, trace, traceArgs };
}

function search(message) {
  const args = [...message.options, '--global', '--jobs', '1', '--format', 'json', '--plot', PLOT_FILE,
                '--', message.polynomial];
  const flag = message.stop ? new Int32Array(message.stop) : null;
  let last = 0;
  dfp.onProgress = (done, total) => {
    const now = Date.now();
    if (done === total || now - last >= PROGRESS_INTERVAL) {
      last = now;
      postMessage({ type: 'progress', id: message.id, done, total });
    }
    return !(flag && Atomics.load(flag, 0) !== 0);
  };
  try {
    return { args, reply: run(args), trace: null };
  } finally {
    dfp.onProgress = null;
  }
}

const pending = [];

function handle(message) {
  let answer;
  try {
    answer = message.kind === 'global' ? search(message) : solve(message);
  } catch (e) {
    // The module may be left in any state: the page starts a new worker.
    answer = { args: [], reply: { exit: 2, out: '', err: 'dfp-web: ' + e + '\n' }, trace: null, broken: true };
  }
  postMessage({ type: 'result', id: message.id, kind: message.kind, ...answer });
}

onmessage = (event) => {
  if (dfp) handle(event.data);
  else pending.push(event.data);
};

createDfp().then((module) => {
  dfp = module;
  postMessage({ type: 'ready', languages: languages() });
  while (pending.length) handle(pending.shift());
}, (error) => {
  postMessage({ type: 'failed', message: String(error) });
});

// The check runs here, off the page's thread, one file at a time. The wasm
// module is compiled once and instantiated afresh for every file, so each
// check starts from the program's start state.
'use strict';
importScripts('varnlex.js');

const compiled = WebAssembly.compileStreaming
  ? WebAssembly.compileStreaming(fetch('varnlex.wasm'))
  : fetch('varnlex.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b));

// Reads go through one cached block: the program reads 64 KiB at a time,
// a FileReaderSync call per read would cost more than the check itself.
// Memory stays at this block whatever the file's size.
const CacheBlock = 1 << 20;

let keys = [];  // keys the page sent before the program asked
let keyWaiter = null;
let running = false;

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'key') {
    if (keyWaiter) {
      const resolve = keyWaiter;
      keyWaiter = null;
      resolve(message.code);
    } else {
      keys.push(message.code);
    }
  } else if (message.type === 'check' && !running) {
    check(message).catch((error) => {
      running = false;
      self.postMessage({ type: 'crash', id: message.id, text: String(error && error.stack || error) });
    });
  }
};

async function check({ id, file, name, answerAlways, alwaysFromStart }) {
  running = true;
  keys = [];
  keyWaiter = null;
  const module = await compiled;
  const reader = new FileReaderSync();
  let cacheStart = 0;
  let cache = new Uint8Array(0);
  let lastProgress = 0;
  const post = (m) => self.postMessage(Object.assign({ id }, m));

  const instance = await VarnlexModule({
    instantiateWasm(imports, success) {
      WebAssembly.instantiate(module, imports).then((made) => success(made));
      return {};
    },
    print() {},
    printErr() {},
    varnlexFile: file,
    varnlexRead(position, count) {
      const end = Math.min(position + count, file.size);
      if (position >= end) return new Uint8Array(0);
      if (position < cacheStart || end > cacheStart + cache.length) {
        cacheStart = position;
        try {
          cache = new Uint8Array(reader.readAsArrayBuffer(
            file.slice(position, Math.min(file.size, position + Math.max(count, CacheBlock)))));
        } catch (error) {
          cache = new Uint8Array(0);
          return null;
        }
        if (cache.length < end - position) return null;
      }
      return cache.subarray(position - cacheStart, end - cacheStart);
    },
    varnlexWrite(bytes) { post({ type: 'output', bytes }, [bytes.buffer]); },
    varnlexError(bytes) { post({ type: 'stderr', text: new TextDecoder().decode(bytes) }); },
    varnlexProgress(position) {
      const now = Date.now();
      if (now - lastProgress < 50 && position < file.size) return;
      lastProgress = now;
      post({ type: 'progress', position, size: file.size });
    },
    varnlexPrompt() { post({ type: 'prompt' }); },
    varnlexReadKey() {
      post({ type: 'wait-key' });
      if (keys.length > 0) return Promise.resolve(keys.shift());
      return new Promise((resolve) => { keyWaiter = resolve; });
    },
  });
  const exit = await instance.ccall('varnlex_check', 'number', ['string', 'number', 'number'],
    [name, answerAlways ? 1 : 0, alwaysFromStart ? 1 : 0], { async: true });
  running = false;
  post({ type: 'progress', position: file.size, size: file.size });
  post({ type: 'done', exit });
}

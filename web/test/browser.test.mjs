// The demonstration page in headless Chromium, served from 127.0.0.1: a file chosen in its
// file field is decoded and drawn, and the canvas's pixels are the expected image's.
// Chromium is driven over its DevTools pipe, so nothing beyond Node and the browser is needed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { after, before, test } from 'node:test';

import { PACKAGE, VECTORS, firstDifference, readPnm } from './support.mjs';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
// A busy machine starts a browser slowly; these bound each wait, not the test's speed.
const WAIT_MS = 60000;

// The package folder over HTTP, as a user would serve it.
function serve(folder) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname));
    const file = join(folder, path);
    if (!file.startsWith(folder) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A DevTools Protocol connection over the browser's pipe: NUL-terminated JSON messages, the
// browser reading from its descriptor 3 and writing to its descriptor 4.
function launch(profile) {
  const browser = spawn(CHROMIUM, [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  browser.stdio[2].on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });
  const pending = new Map();
  let nextId = 1;
  let received = '';
  browser.stdio[4].on('data', (chunk) => {
    received += chunk;
    let end;
    while ((end = received.indexOf('\0')) >= 0) {
      const message = JSON.parse(received.slice(0, end));
      received = received.slice(end + 1);
      const waiting = pending.get(message.id);
      if (!waiting) continue;
      pending.delete(message.id);
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
    }
  });
  const exited = new Promise((resolve) => browser.on('exit', resolve));
  exited.then((code) => {
    for (const waiting of pending.values()) waiting.reject(new Error(`chromium exited (${code}): ${stderr}`));
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject, method });
    browser.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
  });
  // Asked to close, the browser ends its helper processes too, which would otherwise go on
  // writing into the profile while it is removed.
  const close = async () => {
    const ended = Promise.race([send('Browser.close').catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
    await ended;
    const timer = setTimeout(() => browser.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  };
  return { send, close };
}

async function until(what, check) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

let server;
let browser;
let profile;
let page;

before(async () => {
  assert.ok(existsSync(join(PACKAGE, 'demo.html')), `no demo page in ${PACKAGE}`);
  server = await serve(PACKAGE);
  profile = mkdtempSync(join(tmpdir(), 'jls-chromium-'));
  browser = launch(profile);
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  page = (method, params) => browser.send(method, params, sessionId);
  await page('Page.navigate', { url: `http://127.0.0.1:${server.address().port}/demo.html` });
  await until('the decoder to load', () => evaluate(`(document.getElementById('status')?.dataset.state ?? 'loading') !== 'loading'`));
  assert.equal(await evaluate(`document.getElementById('status').dataset.state`), 'ready',
    await evaluate(`document.getElementById('status').textContent`));
});

after(async () => {
  await browser?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

async function evaluate(expression) {
  const { result, exceptionDetails } = await page('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
  if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
  return result.value;
}

// Runs `action`, which gives the page a file, and waits for the page's verdict on it.
async function verdictAfter(action) {
  await evaluate(`document.getElementById('status').dataset.state = 'choosing'`);
  await action();
  await until('the file to be decoded', () => evaluate(`!['choosing', 'decoding'].includes(document.getElementById('status').dataset.state)`));
  return { state: await evaluate(`document.getElementById('status').dataset.state`), text: await evaluate(`document.getElementById('status').textContent`) };
}

// Chooses the file in the page's file field as a user would.
async function open(path) {
  const { root } = await page('DOM.getDocument', {});
  const { nodeId } = await page('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
  return verdictAfter(() => page('DOM.setFileInputFiles', { nodeId, files: [path] }));
}

async function canvasPixels() {
  const base64 = await evaluate(`(() => {
    const canvas = document.getElementById('picture');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 8192) text += String.fromCharCode(...data.subarray(i, i + 8192));
    return [canvas.width, canvas.height, btoa(text)];
  })()`);
  return { width: base64[0], height: base64[1], rgba: new Uint8Array(Buffer.from(base64[2], 'base64')) };
}

// The expected image as the page shows it: MAXVAL scaled to 255 as the desktop viewer does.
function shownAs(image) {
  const top = Math.max(image.maxval, 1);
  const scale = (v) => (top >= 255 ? Math.floor((v * 256) / (top + 1)) : Math.floor((v * 255 + Math.floor(top / 2)) / top));
  const rgba = new Uint8Array(image.width * image.height * 4);
  for (let p = 0; p < image.width * image.height; ++p) {
    for (let c = 0; c < 3; ++c) rgba[4 * p + c] = scale(image.pixels[p * image.components + (image.components >= 3 ? c : 0)]);
    rgba[4 * p + 3] = 255;
  }
  return rgba;
}

for (const name of ['astronaut_ilv2_e0', 'camera_e3', 'hubble16_e0', 'retina12_e0', 'camera4bit_e0']) {
  test(`the page shows ${name}`, async () => {
    const expected = readPnm(join(VECTORS, 'expected', `${name}${existsSync(join(VECTORS, 'expected', `${name}.ppm`)) ? '.ppm' : '.pgm'}`));
    const verdict = await open(join(VECTORS, 'jls', `${name}.jls`));
    assert.equal(verdict.state, 'shown', verdict.text);
    const shown = await canvasPixels();
    assert.deepEqual([shown.width, shown.height], [expected.width, expected.height]);
    const at = firstDifference(shown.rgba, shownAs(expected));
    assert.equal(at, -1, `canvas byte ${at} is ${shown.rgba[at]}`);
    const header = await evaluate(`document.getElementById('header').textContent`);
    assert.match(header, new RegExp(`${expected.width} × ${expected.height}`));
    assert.match(header, /decode time\s*[\d.]+ ms/);
  });
}

test('the page decodes a dropped file', async () => {
  const stream = readFileSync(join(VECTORS, 'jls', 'tiny2x3rgb_ilv2_e0.jls')).toString('base64');
  const verdict = await verdictAfter(() => evaluate(`(() => {
    const bytes = Uint8Array.from(atob('${stream}'), (c) => c.charCodeAt(0));
    const dropped = new DataTransfer();
    dropped.items.add(new File([bytes], 'dropped.jls'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
  })()`));
  assert.match(verdict.text, /^dropped\.jls: decoded in/);
  const expected = readPnm(join(VECTORS, 'expected', 'tiny2x3rgb_ilv2_e0.ppm'));
  assert.equal(firstDifference((await canvasPixels()).rgba, shownAs(expected)), -1);
});

test('the page says why it refuses a file', async () => {
  const verdict = await open(join(VECTORS, 'expected', 'camera_e0.pgm'));
  assert.equal(verdict.state, 'failed');
  assert.match(verdict.text, /^camera_e0\.pgm: \S/);
  assert.equal(await evaluate(`document.getElementById('picture').width`), 0);
});

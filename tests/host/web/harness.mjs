// What the web page's tests need around the browser: the page's local server, Debian's
// chromium driven by puppeteer-core, runs of the native program and its tools, and the
// PNG and WAV files they write. Each test process starts what it uses and stops it again.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const puppeteer = require('puppeteer-core');

function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the tests run from ctest)`);
  return value;
}

export const site = () => setting('INTRO_WEB_SITE');
const introBinary = () => setting('INTRO_BINARY');
const recdumpBinary = () => setting('INTRO_RECDUMP');
const buildDir = () => setting('INTRO_BUILD_DIR');

export function workDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `intro-web-${name}-`));
}

// ---- The local server: the one scripts/web runs, on a free port ----
export async function startServer() {
  if (!fs.existsSync(path.join(site(), 'intro.wasm'))) {
    throw new Error(`no page in ${site()}: build it with scripts/web --build-only`);
  }
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1',
                                   '--directory', site()], { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`the server did not start: ${out}`)), 10000);
    server.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    server.on('exit', (code) => reject(new Error(`the server ended (${code}): ${out}`)));
  });
  server.stderr.resume();
  return {
    url: `http://127.0.0.1:${port}/`,
    stop: () => server.kill(),
  };
}

// ---- The browser ----
function chromiumPath() {
  if (process.env.INTRO_CHROMIUM) return process.env.INTRO_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir, 'chromium');
    if (dir && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('no chromium on PATH (scripts/deps.sh installs it; INTRO_CHROMIUM names another)');
}

// The browser the tests drive: INTRO_WEB_BROWSER, chromium (the default) or firefox
// (Debian's Firefox ESR, over WebDriver BiDi).
export const browserName = () => process.env.INTRO_WEB_BROWSER || 'chromium';

function firefoxPath() {
  if (process.env.INTRO_FIREFOX) return process.env.INTRO_FIREFOX;
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir, 'firefox-esr');
    if (dir && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('no firefox-esr on PATH (scripts/deps.sh installs it; INTRO_FIREFOX names another)');
}

export async function startBrowser() {
  if (browserName() === 'firefox') {
    // puppeteer-core makes the profile (and removes it again), with the preferences that
    // keep Firefox from fetching anything or asking anything.
    const browser = await puppeteer.launch({
      browser: 'firefox', protocol: 'webDriverBiDi', executablePath: firefoxPath(), headless: true,
    });
    return { browser, stop: () => browser.close() };
  }
  const userDataDir = workDir('profile');
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${userDataDir}`,
    // Timers and animation frames run at full rate although nobody looks at the page.
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
  ];
  // Chromium refuses to start as root with its sandbox; a user's run keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(), headless: true, args, ignoreDefaultArgs: true,
  });
  return {
    browser,
    async stop() {
      await browser.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// A phone held upright: its viewport, its pixel density, its touch screen.
export const kPhone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };

// Opens `url` in a new tab of 1100x900 (or `viewport`); what the page says on its console
// is kept.
export async function openPage(browser, url, viewport = { width: 1100, height: 900 }) {
  const page = await browser.newPage();
  page.messages = [];
  page.on('console', (m) => page.messages.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => page.messages.push(`error: ${e.message}`));
  await page.setViewport(viewport);
  await page.goto(url);
  return page;
}

// What the page's live region holds, as the accessibility tree gives it to a screen
// reader: the text of its node of role "status" (null when there is none).
export async function liveRegion(page) {
  const find = (node) => (node.role === 'status' ? node : (node.children || []).map(find).find(Boolean));
  const region = find(await page.accessibility.snapshot());
  return region ? (region.children || []).map((c) => c.name).join('') : null;
}

// The canvas's place on the page, in CSS pixels.
export function canvasBox(page) {
  return page.evaluate(() => {
    const b = document.getElementById('canvas').getBoundingClientRect();
    return { x: b.x, y: b.y, width: b.width, height: b.height };
  });
}

// Waits until `fn` (run in the page) returns something truthy, and returns it.
export async function waitInPage(page, fn, arg, timeoutMs = 20000) {
  const handle = await page.waitForFunction(fn, { timeout: timeoutMs, polling: 20 }, arg);
  return handle.jsonValue();
}

// The canvas's dots, RGBA, as a Buffer.
export async function canvasDots(page) {
  const base64 = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return btoa(s);
  });
  return Buffer.from(base64, 'base64');
}

// ---- The native program, in virtual time ----
// `files.text`: the text display on standard output, which is returned.
export function runNative(keys, files) {
  const env = { ...process.env, INTRO_CLOCK: 'virtual', INTRO_DISPLAY: files.text ? 'text' : 'none',
                INTRO_KEYS: keys, INTRO_AUDIO: files.wav ? `wav:${files.wav}` : 'none' };
  if (files.record) env.INTRO_RECORD = files.record;
  const r = spawnSync(introBinary(), [], { cwd: buildDir(), env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (r.status !== 0) throw new Error(`intro ended with ${r.status}: ${r.stderr}`);
  return r.stdout;
}

// The native raster of frame `n` of a frame record, as recdump draws it: RGB.
export function nativeFrame(record, n, dir) {
  const out = path.join(dir, `native-${n}.png`);
  const r = spawnSync(recdumpBinary(), [record, '--png', String(n), out], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`recdump --png ${n}: ${r.stderr}`);
  return readPng(out);
}

// ---- Files ----
// An 8-bit RGB or RGBA PNG, not interlaced: { width, height, channels, data }.
export function readPng(file) {
  const bytes = fs.readFileSync(file);
  let at = 8;
  let header = null;
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8],
                 colour: body[9], interlace: body[12] };
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  if (!header || header.depth !== 8 || ![2, 6].includes(header.colour) || header.interlace) {
    throw new Error(`${file}: not an 8-bit RGB or RGBA PNG`);
  }
  const channels = header.colour === 6 ? 4 : 3;
  const stride = header.width * channels;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const data = Buffer.alloc(stride * header.height);
  for (let y = 0; y < header.height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = data.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? data.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? out[x - channels] : 0;
      const b = up[x];
      const c = x >= channels ? up[x - channels] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const e = a + b - c;
        const da = Math.abs(e - a);
        const db = Math.abs(e - b);
        const dc = Math.abs(e - c);
        p = da <= db && da <= dc ? a : db <= dc ? b : c;
      }
      out[x] = (line[x] + p) & 255;
    }
  }
  return { width: header.width, height: header.height, channels, data };
}

// The sample bytes of a WAV file (its data chunk).
export function wavData(file) {
  const bytes = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

// Compares the canvas's RGBA dots with a native RGB picture: null when equal, else what
// differs.
export function compareDots(rgba, picture) {
  let differing = 0;
  let first = null;
  for (let i = 0, j = 0; j < picture.data.length; i += 4, j += 3) {
    if (rgba[i] !== picture.data[j] || rgba[i + 1] !== picture.data[j + 1] ||
        rgba[i + 2] !== picture.data[j + 2]) {
      if (first === null) first = j / 3;
      ++differing;
    }
  }
  if (differing === 0) return null;
  const x = first % picture.width;
  const y = Math.floor(first / picture.width);
  return `${differing} dots differ, the first at (${x}, ${y})`;
}

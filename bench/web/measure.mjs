// Measures one build of the page (see run.sh): node measure.mjs SITE SECONDS
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';

// puppeteer-core, as scripts/deps.sh installs it for the page's tests.
const require = createRequire(new URL('../../tests/host/web/', import.meta.url));
const puppeteer = require('puppeteer-core');

const [site, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText || 30);
const kSession = '+3000 Space +3000 Down +1000 Enter +3000 Esc +3000 Down +1000 Enter +3000 Esc ' +
                 '+3000 Down +1000 Enter +3000 Esc +1500 Esc';

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
}

// CPU seconds of a process and its descendants, from /proc.
function treeCpuSeconds(pid) {
  const ticks = 100; // USER_HZ on Linux
  let total = 0;
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const parent = Number(fields[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push({ pid: Number(entry), cpu: (Number(fields[11]) + Number(fields[12])) / ticks });
    } catch {
      // gone meanwhile
    }
  }
  const walk = (p) => {
    for (const c of children.get(p) || []) {
      total += c.cpu;
      walk(c.pid);
    }
  };
  walk(pid);
  return total;
}

function chromium() {
  if (process.env.INTRO_CHROMIUM) return process.env.INTRO_CHROMIUM;
  const dir = (process.env.PATH || '').split(':').find((d) => d && fs.existsSync(path.join(d, 'chromium')));
  if (!dir) throw new Error('no chromium on PATH (INTRO_CHROMIUM names another)');
  return path.join(dir, 'chromium');
}

const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', site],
                     { stdio: ['ignore', 'pipe', 'ignore'] });
const port = await new Promise((resolve) => {
  let out = '';
  server.stdout.on('data', (d) => {
    out += d;
    const m = /port (\d+)/.exec(out);
    if (m) resolve(Number(m[1]));
  });
});
const url = `http://127.0.0.1:${port}/`;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'intro-web-bench-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync',
              `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium(),
                                         headless: true, args, ignoreDefaultArgs: true });
try {
  const wasm = fs.readFileSync(path.join(site, 'intro.wasm'));
  // What a visitor downloads, compressed as a web server would send it.
  const files = ['index.html', 'page.js', 'intro.js', 'intro.wasm', 'worklet.js', 'convert.wasm'];
  const payload = files.reduce((n, f) => n + zlib.gzipSync(fs.readFileSync(path.join(site, f)), { level: 9 }).length, 0);
  const sizes = `intro.wasm ${wasm.length} bytes, ${zlib.gzipSync(wasm, { level: 9 }).length} gzipped; the page's files ${payload} bytes gzipped`;

  // The first picture after navigation, each load in a fresh page (the browser's cache
  // warm after the first, as for a visitor who comes back): on a desktop's viewport and on
  // a phone's (upright, three device pixels to a CSS pixel, touch), in turns.
  const kDesktop = { width: 1100, height: 900 };
  const kPhone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
  const firsts = { desktop: [], phone: [] };
  for (let i = 0; i < 18; ++i) {
    const [name, viewport] = i % 2 === 0 ? ['desktop', kDesktop] : ['phone', kPhone];
    const page = await browser.newPage();
    await page.setViewport(viewport);
    await page.goto(url);
    await page.waitForFunction(() => window.intro.firstFrameAt !== null, { timeout: 60000 });
    firsts[name].push(await page.evaluate(() => window.intro.firstFrameAt));
    await page.close();
  }
  const firstLine = (name) => `${median(firsts[name]).toFixed(0)} ms (median of 9: ${firsts[name].map((s) => s.toFixed(0)).join(' ')})`;

  const sessions = [];
  for (let i = 0; i < 9; ++i) {
    const page = await browser.newPage();
    await page.goto(`${url}?clock=virtual&keys=${encodeURIComponent(kSession)}`);
    await page.waitForFunction(() => window.intro.ended !== null, { timeout: 60000 });
    sessions.push(await page.evaluate(() => window.intro.endedAt - window.intro.startedAt));
    await page.close();
  }

  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send('Performance.enable');
  await page.goto(url);
  await page.waitForFunction(() => String.fromCharCode(...window.intro.screen().rows[24]).includes('Press a key!'));
  await page.keyboard.press('Space');
  await new Promise((r) => setTimeout(r, 4000)); // the fade to the menu
  const task = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const sleeps0 = await page.evaluate(() => window.intro.sleeps);
  const task0 = await task();
  const cpu0 = treeCpuSeconds(browser.process().pid);
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const wall = (Date.now() - t0) / 1000;
  const cpu = treeCpuSeconds(browser.process().pid) - cpu0;
  const mainThread = (await task()) - task0;
  const sleeps = (await page.evaluate(() => window.intro.sleeps)) - sleeps0;
  const f = await page.evaluate(() => window.intro.figures());
  await page.close();

  // For comparison: an empty page that only wakes as often as the machine did.
  const empty = await browser.newPage();
  const emptyCdp = await empty.createCDPSession();
  await emptyCdp.send('Performance.enable');
  const period = Math.max(1, Math.round((1000 * wall) / sleeps));
  await empty.setContent(`<script>const t = () => new Promise((r) => setTimeout(r, ${period})).then(t); t();</script>`);
  const emptyTask = async () => (await emptyCdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const e0 = await emptyTask();
  await new Promise((r) => setTimeout(r, 10000));
  const emptyBusy = ((await emptyTask()) - e0) / 10;
  console.log(`${site}:
  ${sizes}
  the first picture after navigation, desktop 1100x900: ${firstLine('desktop')}
  the first picture after navigation, phone 390x844 at 3x, touch: ${firstLine('phone')}
  virtual-time session (title, the three pages, the end): ${median(sessions).toFixed(0)} ms (median of 9: ${sessions.map((s) => s.toFixed(0)).join(' ')})
  real time on the menu, ${wall.toFixed(1)} s: ${(sleeps / wall).toFixed(0)} sleeps a second; the page's main thread busy ${(100 * mainThread / wall).toFixed(2)}% of the time; chromium in all ${(100 * cpu / wall).toFixed(1)}% of a core
  an empty page waking every ${period} ms: its main thread busy ${(100 * emptyBusy).toFixed(2)}% of the time
  sound: fill ${f.fillAvgMs.toFixed(1)} ms average (${f.fillMinMs.toFixed(1)}-${f.fillMaxMs.toFixed(1)}), context ${f.contextRate} Hz, base latency ${f.baseLatencyMs.toFixed(1)} ms, output latency ${f.outputLatencyMs.toFixed(1)} ms, underruns ${f.underruns}, dropped ${f.dropped}, clock factor ${f.factor.toFixed(5)}`);
} finally {
  await browser.close();
  server.kill();
  fs.rmSync(profile, { recursive: true, force: true });
}

// The music disk's web page in a real browser: Debian's chromium or Firefox ESR
// (INTRO_WEB_BROWSER), headless, driven by puppeteer-core, against the page in
// build-web/site served by the same local server as scripts/web's. ctest runs one test
// per process (--test-name-pattern).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import {
  browserName, canvasBox, canvasDots, compareDots, kPhone, liveRegion, nativeFrame, openPage,
  runNative, site, startBrowser, startServer, waitInPage, wavData, workDir,
} from './harness.mjs';

let server;
let driven;

before(async () => {
  server = await startServer();
  driven = await startBrowser();
});

after(async () => {
  if (driven) await driven.stop();
  if (server) server.stop();
});

// A whole session in virtual time, with a pause on each screen: the title, the menu, the
// menu after Down, the ABOUT page, then back and out.
const kSession = '+3000 Space +3000 Down +1000 Enter +3000 Esc +1500 Esc';
// Frames of that session where each screen stands fully faded in (from the native frame
// record: nothing changes from 194 to 212, 337 to 421, 421 to 492, 617 to 702).
const kScreens = [
  { frame: 200, shows: 'the title' },
  { frame: 380, shows: 'the menu, Tarvok selected' },
  { frame: 460, shows: 'the menu, ABOUT selected' },
  { frame: 660, shows: 'the ABOUT page' },
];

function virtualUrl(keys, extra = '') {
  return `${server.url}?clock=virtual&keys=${encodeURIComponent(keys)}${extra}`;
}

// Rows of the screen on the canvas whose cells carry attribute `attr`.
async function rowsWith(page, attr) {
  const screen = await page.evaluate(() => window.intro.screen());
  return screen.attrs.map((row, y) => (row.includes(attr) ? y : -1)).filter((y) => y >= 0);
}

function rowText(screen, y) {
  return String.fromCharCode(...screen.rows[y]).trimEnd();
}

test('load', async () => {
  const page = await openPage(driven.browser, server.url);
  // The first picture comes; how soon is bench/web's to measure.
  const first = await waitInPage(page, () => window.intro.firstFrameAt);
  console.log(`the first picture ${first.toFixed(0)} ms after navigation`);
  const shape = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    const box = c.getBoundingClientRect();
    return {
      width: c.width, height: c.height, shownWidth: box.width, shownHeight: box.height,
      sharp: c.classList.contains('sharp'), focused: document.activeElement === c,
      rendering: getComputedStyle(c).imageRendering,
      note: document.getElementById('note').textContent,
      keys: document.getElementById('keys').textContent,
    };
  });
  assert.deepEqual([shape.width, shape.height], [720, 400]);
  // 1100x900 leaves room for 800 rows: twice the raster's, 4:3, drawn sharp.
  assert.equal(shape.shownHeight, 800);
  assert.ok(Math.abs(shape.shownWidth / shape.shownHeight / (4 / 3) - 1) < 0.005,
            `shown ${shape.shownWidth}x${shape.shownHeight}`);
  assert.ok(shape.sharp && shape.rendering === 'pixelated', JSON.stringify(shape));
  assert.ok(shape.focused, 'the canvas has the focus');
  assert.match(shape.note, /first key or click/);
  assert.match(shape.keys, /Esc/);
  // Alt+Enter is the page's (full screen), never the program's.
  await page.keyboard.down('Alt');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Alt');
  await waitInPage(page, () => document.fullscreenElement !== null);
  assert.equal(await page.evaluate(() => window.intro.keysSent), 0);
  const full = await page.evaluate(() => {
    const box = document.getElementById('canvas').getBoundingClientRect();
    return box.width / box.height;
  });
  assert.ok(Math.abs(full / (4 / 3) - 1) < 0.005, `4:3 in full screen: ${full}`);
});

test('payload', () => {
  // What a visitor downloads, compressed as a web server would send it.
  let total = 0;
  const sizes = {};
  for (const file of ['index.html', 'page.js', 'intro.js', 'intro.wasm', 'worklet.js', 'convert.wasm']) {
    const gz = zlib.gzipSync(fs.readFileSync(path.join(site(), file)), { level: 9 }).length;
    sizes[file] = gz;
    total += gz;
  }
  console.log(`gzipped: ${JSON.stringify(sizes)}, ${total} bytes in all`);
  // A phone on a slow link fetches it in seconds.
  assert.ok(total < 150_000, `${total} bytes gzipped, over 150 KB`);
});

test('frames', async () => {
  const dir = workDir('frames');
  const record = path.join(dir, 'session.rec');
  runNative(kSession, { record });
  const natives = kScreens.map((s) => nativeFrame(record, s.frame, dir));
  // The four screens are four different pictures.
  for (let i = 0; i < natives.length; ++i) {
    for (let j = i + 1; j < natives.length; ++j) {
      assert.ok(!natives[i].data.equals(natives[j].data), `${kScreens[i].shows} = ${kScreens[j].shows}`);
    }
  }
  const holds = kScreens.map((s) => s.frame).join(',');
  const page = await openPage(driven.browser, virtualUrl(kSession, `&hold=${holds}`));
  for (let i = 0; i < kScreens.length; ++i) {
    const { frame, shows } = kScreens[i];
    await waitInPage(page, (f) => window.intro.held === f, frame);
    const dots = await canvasDots(page);
    const difference = compareDots(dots, natives[i]);
    if (difference) {
      fs.writeFileSync(path.join(dir, `page-${frame}.rgba`), dots);
      assert.fail(`frame ${frame} (${shows}): ${difference}; the page's dots are in ${dir}`);
    }
    await page.evaluate(() => window.intro.resume());
  }
  assert.equal(await waitInPage(page, () => window.intro.ended !== null && String(window.intro.ended)), '0');
  fs.rmSync(dir, { recursive: true, force: true });
});

test('sound', async () => {
  const dir = workDir('sound');
  const wav = path.join(dir, 'session.wav');
  runNative(kSession, { wav });
  const expected = wavData(wav);
  assert.ok(expected.length > 100000, `the native run played ${expected.length} bytes`);
  const page = await openPage(driven.browser, virtualUrl(kSession));
  assert.equal(await waitInPage(page, () => window.intro.ended !== null && String(window.intro.ended), null, 30000), '0');
  const base64 = await page.evaluate(async () => {
    const bytes = await window.intro.captured();
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  });
  const got = Buffer.from(base64, 'base64');
  assert.equal(got.length, expected.length, 'bytes the worklet received');
  const at = got.findIndex((b, i) => b !== expected[i]);
  assert.equal(at, -1, `the worklet's sound differs from the WAV first at byte ${at}`);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('keys', async () => {
  const page = await openPage(driven.browser, server.url);
  // Once loaded, the page needs its server no more: the sound's worklet and converter
  // were fetched with it.
  await waitInPage(page, () => window.intro.ready);
  server.stop();
  // The title shows its "Press a key!" once it has faded in; any key leaves it.
  await waitInPage(page, () => String.fromCharCode(...window.intro.screen().rows[24]).includes('Press a key!'));
  await page.keyboard.press(' '); // Space, as both drivers name it
  // The key starts the sound; a browser with no audio device says it has none (Firefox).
  if (browserName() === 'firefox') {
    await waitInPage(page, () => window.intro.sound.state === 'on' || window.intro.sound.state === 'failed', null, 10000);
  } else {
    await waitInPage(page, () => window.intro.sound.state === 'on' && window.intro.sound.reports > 0);
  }
  // The menu: the selected entry in green on blue (attribute 0x12).
  const kSelected = 0x12;
  const before = await waitInPage(page, (a) => {
    const s = window.intro.screen();
    const rows = s.attrs.map((row, y) => (row.includes(a) ? y : -1)).filter((y) => y >= 0);
    return rows.length === 1 ? rows : null;
  }, kSelected);
  await page.keyboard.press('ArrowDown');
  const moved = await waitInPage(page, (args) => {
    const s = window.intro.screen();
    const rows = s.attrs.map((row, y) => (row.includes(args.a) ? y : -1)).filter((y) => y >= 0);
    return rows.length === 1 && rows[0] !== args.was ? rows : null;
  }, { a: kSelected, was: before[0] });
  assert.equal(moved[0], before[0] + 1, 'Down selects the next entry');
  assert.deepEqual(await rowsWith(page, kSelected), moved);
  // Enter opens the page; while it fades in, more keys come than the BIOS buffer and the
  // queue beyond it hold. Those waiting for room are no reason to wake: the machine goes
  // on sleeping (returning to the browser) as before, never running for long at a time.
  await page.evaluate(() => { window.intro.longestRun = 0; });
  await page.keyboard.press('Enter');
  for (let i = 0; i < 25; ++i) await page.keyboard.press('KeyX');
  // The ABOUT page; the first x leaves it, the menu comes back and takes the rest as keys
  // it ignores.
  const shows = (text) => window.intro.screen().rows.some((row) => String.fromCharCode(...row).includes(text));
  await waitInPage(page, `(${shows})('Welcome to MUSIC DISK 1')`);
  await waitInPage(page, `(${shows})('m u s i c')`);
  await new Promise((r) => setTimeout(r, 300));
  const longest = await page.evaluate(() => window.intro.longestRun);
  // A machine that took the waiting keys for a reason to wake would run through the whole
  // fade (0.9 s) without a sleep; a sleeping one returns every few milliseconds, so half
  // a second leaves room for a busy machine's pauses.
  assert.ok(longest < 500, `the machine ran ${longest.toFixed(0)} ms without a sleep while keys waited`);
  await page.keyboard.press('Escape');
  assert.equal(await waitInPage(page, () => window.intro.ended !== null && String(window.intro.ended), null, 20000), '0');
  const screen = await page.evaluate(() => window.intro.screen());
  assert.equal(rowText(screen, 0), 'Tarvok', 'the closing line');
  assert.equal(await page.evaluate(() => window.intro.keysSent), 29);
});

test('settings', async () => {
  const kCases = [
    { query: '?keys=bogus', status: 2, says: /bad setting keys="bogus"/ },
    { query: '?clock=sometimes', status: 2, says: /bad setting clock="sometimes": it accepts real or virtual/ },
    { query: '?card=A999', status: 2, says: /bad setting card="A999"/ },
    { query: '?clock=virtual&hold=5,3', status: 2, says: /bad setting hold="5,3"/ },
    { query: `?clock=virtual&keys=${encodeURIComponent('+2000 Space')}`, status: 3,
      says: /key script is used up/ },
    // Malformed addresses: read as the native program reads its settings, never a hang.
    // A '%' without two hex digits stands for itself: here a script of one key.
    { query: '?clock=virtual&keys=%', status: 3, says: /key script is used up/ },
    { query: '?clock=virtual%00x', status: 2, says: /bad setting clock="virtual\\x00x"/ },
    { query: '?card=%1B%5D0%3Bpwned%07', status: 2, says: /bad setting card="\\x1b\]0;pwned\\x07"/ },
    { query: '?clock=virtual&hold=18446744073709551616', status: 2, says: /bad setting hold=/ },
    { query: '?clock=virtual&hold=5,', status: 2, says: /bad setting hold="5,"/ },
  ];
  for (const c of kCases) {
    const page = await openPage(driven.browser, server.url + c.query);
    const status = await waitInPage(page, () => window.intro.ended !== null && String(window.intro.ended));
    assert.equal(Number(status), c.status, c.query);
    const said = await page.evaluate(() => ({
      notices: window.intro.notices.join('\n'),
      note: document.getElementById('note').textContent,
      status: document.getElementById('status').textContent,
    }));
    assert.match(said.notices, c.says, c.query);
    // What the page shows of it holds no control character.
    assert.doesNotMatch(said.notices + said.note, /[\x00-\x09\x0b-\x1f\x7f]/, c.query);
    assert.match(said.status, new RegExp(`status ${c.status}`), c.query);
    await page.close();
  }
});

// A session by touch on a phone, in virtual time: at each of these frames the page holds
// its picture, the test looks at it and at what the live region says, then touches the
// page (`then`) and lets it go on. `key` is what the keyboard would have typed there: the
// native program gets those keys at the same frames, and the screens at rest must be the
// same dots. `says`: a line the live region holds; `said`: all it holds; `fade`: a frame
// in the middle of a fade, where it still says what it said before.
const kTouch = [
  { at: 200, says: 'Tarvok 1995 Press a key!\n', then: ['tap', 40, 12], key: 'Space' },
  { at: 300, fade: true },
  { at: 340, says: 'Chosen: Tarvok\n', then: ['tap', 40, 17], key: 'Down' },
  { at: 345, said: 'ABOUT', then: ['tap', 41, 17], key: 'Enter' },
  { at: 445, fade: true },
  { at: 490, says: 'Welcome to MUSIC DISK 1, the first music disk from Tarvok!\n', then: ['history'], key: 'Esc' },
  { at: 590, fade: true },
  { at: 630, says: 'Chosen: ABOUT\n', then: ['swipe', 1], key: 'Down' },
  { at: 635, said: 'MUSIC DISK 1', then: ['tap', 38, 18], key: 'Enter' },
  { at: 780, says: 'Title : Sunrise over Io Title : Chip Cafe\n', then: ['tap', 10, 3], key: 'Space' },
  { at: 920, says: 'Chosen: MUSIC DISK 1\n', then: ['swipe', -1], key: 'Up' },
  { at: 925, said: 'ABOUT', then: ['swipe', -1], key: 'Up' },
  { at: 930, said: 'Tarvok', then: ['tap', 40, 16], key: 'Enter' },
  { at: 1070, says: 'Leaders : Zyklon ■ Moira\n', then: ['beside'], key: 'Space' },
  { at: 1210, says: 'Chosen: Tarvok\n', then: ['button'], key: 'Esc' },
];

// The native key script that types kTouch's keys at its frames (a frame lasts 4041 /
// 283220 s, the VGA's), a few ms after each frame's retrace, as the page types them when
// it is let go.
function touchScript() {
  let was = 0;
  return kTouch.filter((s) => s.key).map((s) => {
    const ms = Math.round((s.at * 4041000) / 283220 + 7);
    const pause = ms - was;
    was = ms;
    return `+${pause} ${s.key}`;
  }).join(' ');
}

async function touch(page, then) {
  const box = await canvasBox(page);
  const cell = (column, row) => [box.x + ((column + 0.5) * box.width) / 80, box.y + ((row + 0.5) * box.height) / 25];
  const [what, ...args] = then;
  if (what === 'tap') {
    await page.touchscreen.tap(...cell(args[0], args[1]));
  } else if (what === 'swipe') {
    const [x, y] = cell(40, 12);
    const dy = args[0] * box.height * 0.3;
    await page.touchscreen.touchStart(x, y - dy / 2);
    await page.touchscreen.touchMove(x, y);
    await page.touchscreen.touchMove(x, y + dy / 2);
    await page.touchscreen.touchEnd();
  } else if (what === 'beside') {
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height + 40);
  } else if (what === 'history') {
    // The browser's back, as a phone's back gesture gives it.
    await page.evaluate(() => history.back());
  } else if (what === 'button') {
    const b = await page.evaluate(() => {
      const r = document.getElementById('back').getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];
    });
    await page.touchscreen.tap(...b);
  }
}

test('touch', async () => {
  const dir = workDir('touch');
  const record = path.join(dir, 'session.rec');
  runNative(touchScript(), { record });
  const holds = kTouch.map((s) => s.at).join(',');
  // A long pause keeps the key script from running out while the page waits at a screen.
  const page = await openPage(driven.browser, `${server.url}?clock=virtual&keys=%2B600000&hold=${holds}`, kPhone);
  let typed = 0;
  let region = null;
  for (const step of kTouch) {
    const what = `frame ${step.at}`;
    await waitInPage(page, (f) => window.intro.held === f, step.at);
    const was = region;
    region = await liveRegion(page);
    if (step.fade) {
      assert.equal(region, was, `${what}: nothing is said mid-fade`);
    } else if (step.said) {
      assert.equal(region, step.said, what);
    } else {
      assert.ok(region && region.includes(step.says), `${what}: the live region says ${JSON.stringify(region)}`);
    }
    if (!step.fade) {
      const difference = compareDots(await canvasDots(page), nativeFrame(record, step.at, dir));
      assert.equal(difference, null, `${what}: the canvas and the native raster`);
    }
    if (step.then) {
      await touch(page, step.then);
      typed += 1;
      await waitInPage(page, (n) => window.intro.gestureKeys === n, typed);
    }
    await page.evaluate(() => window.intro.resume());
  }
  assert.equal(await waitInPage(page, () => window.intro.ended !== null && String(window.intro.ended)), '0');
  const end = await page.evaluate(() => ({ frame: window.intro.drawnFrame, spoken: window.intro.spoken, keys: window.intro.keysSent }));
  assert.equal(await liveRegion(page), 'Tarvok\n', 'the closing line is said');
  assert.equal(compareDots(await canvasDots(page), nativeFrame(record, end.frame, dir)), null, 'the closing line');
  assert.equal(end.keys, 0, 'no key came from the keyboard');
  // Each screen said once and nothing else: the title, the menu four times, four moves of
  // the highlight, three pages and the closing line.
  assert.equal(end.spoken.length, 1 + 4 + 4 + 3 + 1, JSON.stringify(end.spoken.map((s) => s.text.slice(0, 20))));
  fs.rmSync(dir, { recursive: true, force: true });
});

test('phone', async () => {
  const page = await openPage(driven.browser, server.url, kPhone);
  await waitInPage(page, () => window.intro.firstFrameAt);
  const look = () => page.evaluate(() => {
    const c = document.getElementById('canvas');
    const b = c.getBoundingClientRect();
    return {
      width: b.width, height: b.height, view: [innerWidth, innerHeight],
      keys: !document.getElementById('keys').hidden,
      gestures: !document.getElementById('gestures').hidden,
      note: document.getElementById('note').textContent,
      label: c.getAttribute('aria-label'),
    };
  });
  // Upright, the picture fills the width; the line under it tells the gestures.
  const upright = await look();
  assert.ok(Math.abs(upright.width - upright.view[0]) < 1, JSON.stringify(upright));
  assert.ok(Math.abs(upright.width / upright.height - 4 / 3) < 0.01, JSON.stringify(upright));
  assert.ok(upright.gestures && !upright.keys, 'gestures, not keys, on a touch screen');
  assert.match(upright.note, /first tap/);
  assert.ok(upright.label, 'the canvas has a label');
  // The first tap starts the sound.
  const box = await canvasBox(page);
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  await waitInPage(page, () => window.intro.sound.state === 'on' && window.intro.sound.reports > 0);
  // Sideways, it fills the height, letter-boxed.
  await page.setViewport({ ...kPhone, width: kPhone.height, height: kPhone.width });
  await waitInPage(page, () => Math.abs(document.getElementById('canvas').getBoundingClientRect().height - innerHeight) < 1);
  const sideways = await look();
  assert.ok(Math.abs(sideways.width / sideways.height - 4 / 3) < 0.01, JSON.stringify(sideways));
  assert.ok(sideways.width < sideways.view[0], JSON.stringify(sideways));
  // Full screen with the page's own button.
  const full = await page.evaluate(() => {
    const r = document.getElementById('full').getBoundingClientRect();
    return [r.x + r.width / 2, r.y + r.height / 2];
  });
  await page.touchscreen.tap(...full);
  await waitInPage(page, () => document.fullscreenElement !== null);
});

test('realtime', async () => {
  const kSeconds = Number(process.env.INTRO_WEB_REALTIME_SECONDS || 60);
  const page = await openPage(driven.browser, server.url);
  await waitInPage(page, () => String.fromCharCode(...window.intro.screen().rows[24]).includes('Press a key!'));
  // The key starts the sound and leaves the title; the menu then plays on.
  await page.keyboard.press(' '); // Space, as both drivers name it
  await waitInPage(page, () => window.intro.sound.state === 'on' && window.intro.sound.reports > 10);
  await new Promise((r) => setTimeout(r, kSeconds * 1000));
  const f = await page.evaluate(() => window.intro.figures());
  console.log(`after ${kSeconds} s: ${JSON.stringify(f)}`);
  assert.equal(f.underruns, 0, 'underruns the worklet reported');
  assert.equal(f.dropped, 0, 'frames the worklet dropped');
  // The worklet played the whole time, as much as the card gave it.
  assert.ok(f.played >= (kSeconds - 1) * f.contextRate, `played ${f.played} frames`);
  // The clock factor of the moment is only logged: on a busy machine it may stand at the
  // controller's bound for a while; a steering that failed shows as underruns or drops.
  assert.ok(f.fillAvgMs + f.baseLatencyMs < 50, `latency ${f.fillAvgMs + f.baseLatencyMs} ms`);
});

// The screen on the canvas shows `text` on some row.
const showing = (text) => window.intro.screen().rows.some((row) => String.fromCharCode(...row).includes(text));

// From the menu (the first entry chosen), the ABOUT page by two taps: one on its entry
// chooses it, the second opens it.
async function tapToAbout(page) {
  const box = await canvasBox(page);
  const cell = (column, row) => [box.x + ((column + 0.5) * box.width) / 80, box.y + ((row + 0.5) * box.height) / 25];
  await waitInPage(page, () => {
    const s = window.intro.screen();
    return s.attrs[16].includes(0x12);
  });
  await page.touchscreen.tap(...cell(40, 17));
  await waitInPage(page, () => window.intro.screen().attrs[17].includes(0x12));
  await page.touchscreen.tap(...cell(41, 17));
  await waitInPage(page, `(${showing})('Welcome to MUSIC DISK 1')`);
}

test('back', async () => {
  // A phone's back gesture is the browser's back. While the disk runs each one is Esc: ten
  // in a row from a page leave the page, then end the program from the menu, and the
  // page stays. After the closing line one back leaves.
  // A page of the site first, for the last back to go to.
  const earlier = `${server.url}worklet.js`;
  const page = await openPage(driven.browser, earlier, kPhone);
  await page.goto(server.url);
  await waitInPage(page, `(${showing})('Press a key!')`);
  const box = await canvasBox(page);
  await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
  await tapToAbout(page);
  const url = page.url();
  const before = await page.evaluate(() => window.intro.gestureKeys);
  for (let i = 1; i <= 10; ++i) {
    await page.evaluate(() => history.back());
    await waitInPage(page, (n) => window.intro.gestureKeys === n, before + i);
    assert.equal(page.url(), url, `back ${i} stays on the page`);
  }
  assert.equal(await waitInPage(page, () => window.intro.ended !== null && String(window.intro.ended), null, 30000), '0');
  const screen = await page.evaluate(() => window.intro.screen());
  assert.equal(rowText(screen, 0), 'Tarvok', 'the closing line');
  assert.equal(page.url(), url, 'the ended page stays');
  // Once the evaluation has returned: the back leaves the document it runs in.
  await page.evaluate(() => { setTimeout(() => history.back(), 0); });
  const until = Date.now() + 10000;
  while (page.url() === url && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  assert.equal(page.url(), earlier, 'after the closing line, back leaves');
});

test('still', async () => {
  // The first touch shows the gestures instead of the keys and starts the sound (its hint
  // goes): the picture stays where it was, to the pixel. Upright, with the line under it.
  const page = await driven.browser.newPage();
  if (browserName() === 'firefox') {
    // As where Firefox has an audio device (here it has none, and its resume never
    // settles): the sound starts at the touch.
    await page.evaluateOnNewDocument(() => {
      AudioContext.prototype.resume = () => Promise.resolve();
    });
  }
  await page.setViewport({ width: 900, height: 1100, hasTouch: true });
  await page.goto(server.url);
  await waitInPage(page, () => window.intro.firstFrameAt);
  const lines = () => page.evaluate(() => ({
    keys: !document.getElementById('keys').hidden, note: document.getElementById('note').textContent,
  }));
  const first = await lines();
  const before = await canvasBox(page);
  await page.touchscreen.tap(before.x + before.width / 2, before.y + before.height / 2);
  await waitInPage(page, () => window.intro.sound.state === 'on', null, 10000);
  const then = await lines();
  assert.ok(!then.keys, 'the gestures are shown after a touch');
  assert.notEqual(then.note, first.note, 'the sound hint went');
  assert.deepEqual(await canvasBox(page), before, `the line changed from ${JSON.stringify(first)} to ${JSON.stringify(then)}`);
});

test('nosound', async () => {
  // A browser whose audio never starts (Firefox with no audio device: the context's
  // resume never settles): after a few seconds the page says there is no sound and runs
  // on, as the native program does.
  const page = await driven.browser.newPage();
  await page.evaluateOnNewDocument(() => {
    AudioContext.prototype.resume = () => new Promise(() => {});
  });
  await page.setViewport({ width: 1100, height: 900 });
  await page.goto(server.url);
  await waitInPage(page, `(${showing})('Press a key!')`);
  await page.keyboard.press(' '); // Space, as both drivers name it
  const said = await waitInPage(page, () => window.intro.sound.state === 'failed' && document.getElementById('note').textContent, null, 10000);
  assert.match(said, /^No sound: .*running without sound/);
  // The program goes on: the key left the title.
  await waitInPage(page, () => window.intro.screen().attrs[16].includes(0x12));
  assert.equal(await page.evaluate(() => window.intro.ended), null);
});

test('spoken', async () => {
  // What the live region says through a session is what the native text display writes
  // for the same keys, word for word: one thing said a line (or more) each.
  const native = runNative(kSession, { text: true });
  const page = await openPage(driven.browser, virtualUrl(kSession));
  assert.equal(await waitInPage(page, () => window.intro.ended !== null && String(window.intro.ended), null, 30000), '0');
  const spoken = await page.evaluate(() => window.intro.spoken.map((s) => s.text));
  const said = spoken.map((text) => (text.endsWith('\n') ? text : `${text}\n`)).join('');
  assert.ok(native.includes('Chosen: Tarvok\n') && native.includes('Welcome to MUSIC DISK 1'), native);
  assert.equal(said, native);
});

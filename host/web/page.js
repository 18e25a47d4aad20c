// The page's side of the music disk: loads the machine (intro.js, intro.wasm), shows its
// pictures in the canvas, types the page's keys, taps and swipes into it, puts the text of
// each screen where a screen reader finds it, and plays its sound through an audio
// worklet. The machine calls `page` (Module.page) from its waits; the page calls the
// machine's exports (page_*).
//
// Settings come from the address, as the environment's settings do natively; the machine
// reads and checks them with the native program's parsers:
//   ?keys=SCRIPT   the key script, as INTRO_KEYS; a '+' stays a plus, blanks as %20
//   ?clock=virtual the clock jumps from event to event, as INTRO_CLOCK; the page keeps the
//                  sound for tests instead of playing it
//   ?card=JUMPERS  the card's jumpers, as INTRO_CARD
//   ?hold=F1,F2    in virtual time: the picture stays at these frames until resumed
//   ?stats         a line of sound figures under the keys
'use strict';

(() => {
  const kWidth = 720;
  const kHeight = 400;
  const kKeyText = 64; // bytes for each of a keydown's code and key (page.cpp)
  const kTitle = document.title;
  const kSoundHint = window.matchMedia('(pointer: coarse)').matches
    ? 'Sound starts with your first tap.'
    : 'Sound starts with your first key or click.';

  // ---- Settings from the address ----
  // The machine reads them (page_read_settings), with the native program's parsers; the
  // page learns from it whether the clock is virtual and whether to show the stats line.
  let settingsRead = false;
  let virtualClock = false;
  let statsWanted = false;

  const canvas = document.getElementById('canvas');
  const screenBox = document.getElementById('screen');
  const spoken = document.getElementById('spoken');
  const keysLine = document.getElementById('keys');
  const gesturesLine = document.getElementById('gestures');
  const note = document.getElementById('note');
  const statsLine = document.getElementById('stats');
  const statusLine = document.getElementById('status');
  const context2d = canvas.getContext('2d', { alpha: false });
  const image = context2d.createImageData(kWidth, kHeight);

  // What the tests (and the curious) can look at.
  const intro = {
    ready: false, // everything the page needs has been fetched: it runs on without the server
    firstFrameAt: null, // ms after navigation when the first picture was drawn
    startedAt: null, // ms after navigation when the machine started, and when it ended
    endedAt: null,
    sleeps: 0, // the machine's sleeps so far
    longestRun: 0, // ms: the longest the machine ran between two sleeps (the page blocked)
    drawnFrame: 0, // frame number of the picture on the canvas
    held: null, // frame number while held at a ?hold= frame
    ended: null, // the program's exit status once it ended
    notices: [], // lines for the user (standard error)
    sound: { state: 'off', reports: 0, underruns: 0, underrunFrames: 0, dropped: 0, played: 0 },
    resume() {
      intro.held = null;
      document.title = kTitle;
      Module._page_resume();
      wake();
    },
    keysSent: 0, // keydowns the program got
    gestures: 0, // taps, swipes and backs that typed keys, and the keys they typed
    gestureKeys: 0,
    spoken: [], // what the live region said: { text, frame } (the frame that settled it)
    captured: () => captureSound(),
    figures: () => soundFigures(),
    // The text screen on the canvas: 25 rows of character codes and of attributes.
    screen() {
      const p = Module._page_drawn_text();
      const bytes = Module.HEAPU8.slice(p, p + 4000);
      const rows = [];
      const attrs = [];
      for (let y = 0; y < 25; ++y) {
        rows.push(Array.from({ length: 80 }, (_, x) => bytes[(y * 80 + x) * 2]));
        attrs.push(Array.from({ length: 80 }, (_, x) => bytes[(y * 80 + x) * 2 + 1]));
      }
      return { rows, attrs };
    },
  };
  window.intro = intro;

  function say(text) {
    note.textContent = text;
  }

  // ---- The machine's sleeps ----
  let wakeUp = null;
  let wokeAt = null; // when the last sleep ended
  const yieldChannel = new MessageChannel();
  let yieldResolve = null;
  yieldChannel.port1.onmessage = () => {
    const r = yieldResolve;
    yieldResolve = null;
    if (r) r(0);
  };

  function wake() {
    if (wakeUp) wakeUp();
  }

  const page = {
    // Resolves after `ms`, or at once when a key, a click or a resume comes first (1).
    sleep(ms) {
      intro.sleeps += 1;
      if (wokeAt !== null) intro.longestRun = Math.max(intro.longestRun, performance.now() - wokeAt);
      const woke = (resolve, value) => {
        wokeAt = performance.now();
        resolve(value);
      };
      if (ms <= 0) {
        // A turn of the browser's event loop without a timer's clamping.
        return new Promise((resolve) => {
          yieldResolve = (value) => woke(resolve, value);
          yieldChannel.port2.postMessage(0);
        });
      }
      return new Promise((resolve) => {
        const timer = setTimeout(() => {
          wakeUp = null;
          woke(resolve, 0);
        }, Math.min(ms, 1e9));
        wakeUp = () => {
          wakeUp = null;
          clearTimeout(timer);
          woke(resolve, 1);
        };
      });
    },
    postSound(bytes, rate) {
      sound.posted += bytes.length;
      if (sound.node && intro.sound.state !== 'failed') sound.node.port.postMessage({ bytes, rate });
    },
    // A new picture: drawn at the next animation frame.
    picture() {
      if (framePending) return;
      framePending = true;
      requestAnimationFrame(() => {
        framePending = false;
        draw();
      });
    },
    // The screen's text for screen readers, once a screen has settled or the highlight
    // has moved (the machine's ScreenReader decides when).
    say(text, frame) {
      intro.spoken.push({ text, frame });
      if (spoken.textContent !== text) spoken.textContent = text;
    },
    notice(line) {
      intro.notices.push(line);
      console.warn(line);
      say(line);
    },
    held(frame) {
      draw();
      intro.held = frame;
      document.title = `intro held at frame ${frame}`;
    },
    ended(status) {
      intro.endedAt = performance.now();
      // The page's own history entries go: the browser's back leaves the page again.
      dropBackEntries();
      draw();
      intro.ended = status;
      if (sound.node) sound.node.port.postMessage({ type: 'end' });
      statusLine.textContent = status === 0
        ? 'The program has ended. Reload the page to run it again.'
        : `The program has ended with status ${status}. Reload the page to run it again.`;
    },
  };

  // ---- Pictures ----
  function draw() {
    if (!Module || !Module._page_draw) return;
    const p = Module._page_draw();
    intro.drawnFrame = Module._page_drawn_frame();
    if (p === 0) return;
    image.data.set(Module.HEAPU8.subarray(p, p + kWidth * kHeight * 4));
    context2d.putImageData(image, 0, 0);
    if (intro.firstFrameAt === null) intro.firstFrameAt = performance.now();
  }

  let framePending = false;

  // A touch screen (a phone, a tablet): its primary pointer is a finger.
  const touchScreen = window.matchMedia('(pointer: coarse)');

  // 4:3 in the space there is, letter-boxed. Windowed on a desktop: the largest whole
  // number of device pixels per dot row that fits, drawn sharp. On a touch screen and in
  // full screen: as large as the space allows (the width of a phone held upright, the
  // height of one held sideways), sharp when that is a whole number of rows again, smooth
  // otherwise.
  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const width = screenBox.clientWidth * ratio;
    const height = screenBox.clientHeight * ratio;
    const largest = Math.min(height, (width * 3) / 4);
    let rows = largest;
    if (!document.fullscreenElement && !touchScreen.matches && largest >= kHeight) {
      rows = Math.floor(largest / kHeight) * kHeight;
    }
    const sharp = Number.isInteger(rows / kHeight);
    canvas.classList.toggle('sharp', sharp);
    canvas.style.height = `${rows / ratio}px`;
    canvas.style.width = `${Math.round((rows * 4) / 3) / ratio}px`;
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (screenBox.requestFullscreen) screenBox.requestFullscreen().catch(() => {});
  }

  // ---- Touch and pointer ----
  // A tap, a swipe up or down, and back become the keys the machine would get from the
  // keyboard (touch.h); which keys depends on the screen it shows.
  const kGesture = { tap: 0, swipeUp: 1, swipeDown: 2, back: 3 };
  let pressed = null; // the primary pointer, from its down to its up

  function gesture(kind, column = -1, row = -1) {
    if (!Module || !Module._page_gesture || intro.ended !== null) return;
    const typed = Module._page_gesture(kind, column, row);
    if (typed > 0) {
      intro.gestures += 1;
      intro.gestureKeys += typed;
      wake();
    }
  }

  function showGestures(on) {
    keysLine.hidden = on;
    gesturesLine.hidden = !on;
  }

  function onPointerDown(e) {
    if (!e.isPrimary || e.button > 0) return;
    pressed = { id: e.pointerId, x: e.clientX, y: e.clientY };
    if (e.pointerType === 'touch') showGestures(true);
    // A mouse button's press lets sound start; a finger's only when it lifts.
    if (e.pointerType === 'mouse') startSound();
  }

  function onPointerUp(e) {
    if (!pressed || e.pointerId !== pressed.id) return;
    const { x, y } = pressed;
    pressed = null;
    startSound();
    if (e.pointerType === 'touch') addBackEntries();
    const dx = e.clientX - x;
    const dy = e.clientY - y;
    const box = canvas.getBoundingClientRect();
    // A move of a tenth of the picture's height (at least 24 px) is a swipe, not a tap.
    const reach = Math.max(24, box.height / 10);
    if (Math.abs(dy) >= reach && Math.abs(dy) > 2 * Math.abs(dx)) {
      gesture(dy < 0 ? kGesture.swipeUp : kGesture.swipeDown);
    } else if (Math.hypot(dx, dy) < reach) {
      // The cell under the finger's first touch; beside the picture, none.
      const inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      const column = inside ? Math.floor(((x - box.left) / box.width) * 80) : -1;
      const row = inside ? Math.floor(((y - box.top) / box.height) * 25) : -1;
      gesture(kGesture.tap, column, row);
    }
  }

  // The way back on a touch screen: the page's Back button, or the browser's back (a
  // phone's back gesture). While the disk runs every back is Esc, through entries of the
  // page's own in the history, made ahead at a touch (browsers pass over entries made
  // without the user's doing, and once a page has made one so, all of its entries: so
  // they are never made again at a back, only topped up at the next touch). Each back
  // uses one; after the end the page goes back over those left, and the next back leaves.
  // On a desktop the browser's back leaves the page, as it always did.
  const kBackEntries = 16;
  let backDepth = 0; // the page's entries from the one it was opened at to the current one
  function addBackEntries() {
    if (intro.ended !== null) return;
    while (backDepth < kBackEntries) {
      backDepth += 1;
      history.pushState({ introBack: backDepth }, '', location.href);
    }
  }

  function onPopState(e) {
    const depth = e.state && Number.isInteger(e.state.introBack) ? e.state.introBack : 0;
    const backs = backDepth - depth;
    backDepth = depth;
    // A forward, or any move once the program has ended, types nothing.
    for (let i = 0; i < backs; ++i) gesture(kGesture.back);
  }

  // After the end: back over the page's entries, so that the next back leaves.
  function dropBackEntries() {
    if (backDepth > 0) history.go(-backDepth);
    backDepth = 0;
  }

  // ---- Keys ----
  function onKeyDown(e) {
    startSound();
    if (e.altKey && (e.code === 'Enter' || e.code === 'NumpadEnter')) {
      e.preventDefault();
      if (!e.repeat) toggleFullscreen();
      return;
    }
    if (!Module || !Module._page_key_event) return;
    const mods = (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) | (e.metaKey ? 8 : 0);
    // Not through ccall: while the machine sleeps, ccall takes any call for one that went
    // to sleep itself and answers with a promise.
    const buffer = Module._page_key_buffer();
    Module.stringToUTF8(e.code, buffer, kKeyText);
    Module.stringToUTF8(e.key, buffer + kKeyText, kKeyText);
    const typed = Module._page_key_event(mods);
    if (typed) {
      intro.keysSent += 1;
      // Ctrl with a letter stays the browser's too (Ctrl+R still reloads).
      if (!e.ctrlKey) e.preventDefault();
      wake();
    }
  }

  // ---- Sound ----
  const sound = {
    context: null,
    node: null,
    posted: 0,
    converter: fetch('convert.wasm').then((r) => r.arrayBuffer()),
    worklet: fetch('worklet.js').then((r) => r.text()),
    starting: null,
    captureWaiters: [],
  };
  // Resolves once the machine runs (a key in the first moments still starts the sound).
  let machineRunning;
  const machineStarted = new Promise((resolve) => {
    machineRunning = resolve;
  });

  // The worklet's sizes, as the audio device's queue is sized natively (see sound.h):
  // it starts at one quantum plus the margin, holds half a quantum plus the margin on
  // average, and is bounded with a headroom of 90 ms.
  const kMarginSeconds = 0.03; // PageSound::kMarginSeconds
  const kHeadroomSeconds = 0.09;

  async function openSound() {
    const context = new AudioContext({ latencyHint: 'interactive' });
    const code = URL.createObjectURL(new Blob([await sound.worklet], { type: 'text/javascript' }));
    await context.audioWorklet.addModule(code);
    URL.revokeObjectURL(code);
    const rate = context.sampleRate;
    const node = new AudioWorkletNode(context, 'intro-sound', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [1],
      processorOptions: {
        converter: await sound.converter,
        capture: virtualClock,
        startFrames: Math.round(128 + kMarginSeconds * rate),
        capacityFrames: Math.round(128 + (kMarginSeconds + kHeadroomSeconds) * rate),
      },
    });
    node.port.onmessage = (e) => onWorkletMessage(e.data);
    node.onprocessorerror = () => {
      intro.sound.state = 'failed';
      say('No sound: the audio worklet failed.');
    };
    node.connect(context.destination);
    sound.context = context;
    sound.node = node;
    return context;
  }

  function onWorkletMessage(m) {
    if (m.type === 'report') {
      Object.assign(intro.sound, {
        reports: intro.sound.reports + 1,
        underruns: m.underruns,
        underrunFrames: m.underrunFrames,
        dropped: m.dropped,
        played: m.played,
        received: m.received,
      });
      if (Module && Module._page_sound_report) {
        Module._page_sound_report(m.received, m.queued, m.playing ? 1 : 0);
      }
    } else if (m.type === 'error') {
      console.warn(`audio worklet: ${m.text}`);
    } else if (m.type === 'captured') {
      const waiters = sound.captureWaiters;
      sound.captureWaiters = [];
      for (const w of waiters) w(m.bytes);
    }
  }

  // Browsers let sound start only after a key or a click; the first one starts it.
  let soundWanted = false;
  function startSound() {
    soundWanted = true;
    // Until the settings are read the page does not know whether the clock is virtual;
    // a key or tap before that starts the sound once they are.
    if (!settingsRead || virtualClock || sound.starting) return;
    sound.starting = (async () => {
      try {
        const context = await settlesWithin(
          openSound().then(async (c) => {
            await c.resume();
            return c;
          }),
          kSoundStartMs, `the browser's audio did not start within ${kSoundStartMs / 1000} s`);
        await machineStarted;
        intro.sound.state = 'on';
        Module._page_sound_started(context.sampleRate);
        if (note.textContent === kSoundHint) say('');
      } catch (err) {
        // As natively without an audio device: the run goes on without sound.
        intro.sound.state = 'failed';
        if (sound.context) sound.context.close().catch(() => {});
        sound.node = null;
        say(`No sound: ${err.message}; running without sound.`);
      }
    })();
  }

  // A browser with no audio device may never settle the context's resume (Firefox
  // does so): the page gives up after a few seconds.
  const kSoundStartMs = 3000;
  function settlesWithin(promise, ms, why) {
    let timer;
    const timeout = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(why)), ms);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
  }

  function captureSound() {
    return new Promise((resolve) => {
      sound.captureWaiters.push(resolve);
      sound.node.port.postMessage({ type: 'captured' });
    });
  }

  function soundFigures() {
    const f = (i) => Module._page_sound_figure(i);
    const c = sound.context;
    return {
      fillMs: f(0), fillMinMs: f(1), fillAvgMs: f(2), fillMaxMs: f(3), factor: f(4),
      cardBytes: f(5), postedBytes: f(6),
      contextRate: c ? c.sampleRate : 0,
      baseLatencyMs: c ? 1000 * (c.baseLatency || 0) : 0,
      outputLatencyMs: c ? 1000 * (c.outputLatency || 0) : 0,
      ...intro.sound,
    };
  }

  function showStats() {
    if (!statsWanted || !Module || !Module._page_sound_figure) return;
    const s = soundFigures();
    statsLine.textContent =
      `sound ${s.state} · fill ${s.fillMs.toFixed(1)} ms (${s.fillMinMs.toFixed(1)}–` +
      `${s.fillMaxMs.toFixed(1)}, average ${s.fillAvgMs.toFixed(1)}) · latency ` +
      `${(s.fillAvgMs + s.baseLatencyMs + s.outputLatencyMs).toFixed(1)} ms · underruns ` +
      `${s.underruns} · dropped ${s.dropped} · clock ×${s.factor.toFixed(5)} · frame ${intro.drawnFrame}`;
  }

  // ---- Start ----
  let Module = null;

  async function start() {
    fit();
    window.addEventListener('resize', fit);
    document.addEventListener('fullscreenchange', fit);
    window.addEventListener('keydown', onKeyDown, true);
    screenBox.addEventListener('pointerdown', onPointerDown);
    screenBox.addEventListener('pointerup', onPointerUp);
    screenBox.addEventListener('pointercancel', () => { pressed = null; });
    window.addEventListener('popstate', onPopState);
    // The buttons give the focus back to the picture, so that a key after a click on one
    // is the program's and does not press the button again.
    document.getElementById('back').addEventListener('click', () => {
      startSound();
      canvas.focus();
      gesture(kGesture.back);
    });
    document.getElementById('full').addEventListener('click', () => {
      startSound();
      canvas.focus();
      toggleFullscreen();
    });
    showGestures(touchScreen.matches);
    touchScreen.addEventListener('change', () => {
      showGestures(touchScreen.matches);
      fit();
    });
    canvas.focus();
    setInterval(showStats, 250);

    const script = document.createElement('script');
    script.src = 'intro.js';
    const loaded = new Promise((resolve, reject) => {
      script.onload = resolve;
      script.onerror = () => reject(new Error('intro.js did not load'));
    });
    document.head.appendChild(script);
    await loaded;
    Module = await window.createIntro({
      page,
      noInitialRun: true,
      print: (line) => console.log(line),
      printErr: (line) => page.notice(line),
    });
    const flags = Module._page_read_settings();
    if (flags >= 0) {
      virtualClock = (flags & 1) !== 0;
      statsWanted = (flags & 2) !== 0;
      if (virtualClock) {
        // Every byte the card plays goes to the worklet: it has to be there first.
        await openSound();
        intro.sound.state = 'capture';
      }
      say(virtualClock ? 'Virtual time: the sound is kept, not played.' : kSoundHint);
    }
    settingsRead = true;
    intro.startedAt = performance.now();
    // A bad setting ends the run at once, with its line already shown.
    Module.callMain([]);
    machineRunning();
    if (soundWanted) startSound();
    await Promise.all([sound.converter, sound.worklet]);
    intro.ready = true;
  }

  start().catch((err) => say(`The page could not start: ${err.message}`));
})();

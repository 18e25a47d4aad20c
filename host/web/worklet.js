// The page's sound, on the audio rendering thread: the card's bytes come in messages from
// the page, are converted at once to the context's rate by the audio device's own
// converter (convert.wasm, built from host/audio/convert.cpp) into a ring buffer, and
// the render quanta take them from there.
//
// The ring starts to play when it holds its start level, and starts again from there
// after it ran dry (an underrun: a quantum found fewer frames than it needed); what does
// not fit in it is dropped. Every few quanta the worklet tells the page what it holds, so
// the page can steer the emulated clock to keep the fill at its target.
//
// In capture mode (virtual time) it plays nothing and keeps every byte it receives, for
// the page to ask for.
'use strict';

const kQuantum = 128;
const kReportQuanta = 8;

class IntroSound extends AudioWorkletProcessor {
  constructor(options) {
    super();
    try {
      this.setUp(options.processorOptions);
    } catch (e) {
      this.port.postMessage({ type: 'error', text: String(e) });
      throw e;
    }
  }

  setUp(o) {
    this.capture = o.capture;
    this.startFrames = o.startFrames;
    this.ring = new Float32Array(o.capacityFrames);
    this.read = 0;
    this.count = 0;
    this.playing = false;
    this.ended = false;
    this.received = 0;
    this.chunks = [];
    this.quanta = 0;
    this.stats = { played: 0, underruns: 0, underrunFrames: 0, dropped: 0 };
    const module = new WebAssembly.Module(o.converter);
    const instance = new WebAssembly.Instance(module, {
      wasi_snapshot_preview1: { proc_exit: (code) => { throw new Error('converter exit ' + code); } },
    });
    this.conv = instance.exports;
    this.conv._initialize();
    this.convRate = 0;
    this.port.onmessage = (e) => this.onMessage(e.data);
  }

  onMessage(m) {
    if (m.bytes) {
      this.received += m.bytes.length;
      if (this.capture) this.chunks.push(m.bytes);
      else this.convert(m.bytes, m.rate);
    } else if (m.type === 'captured') {
      const all = new Uint8Array(this.received);
      let at = 0;
      for (const c of this.chunks) {
        all.set(c, at);
        at += c.length;
      }
      this.port.postMessage({ type: 'captured', bytes: all }, [all.buffer]);
    } else if (m.type === 'end') {
      this.ended = true;
    }
  }

  convert(bytes, rate) {
    const c = this.conv;
    if (rate !== this.convRate) {
      c.conv_reset(rate, sampleRate);
      this.convRate = rate;
    }
    const capacity = c.conv_capacity();
    for (let at = 0; at < bytes.length; at += capacity) {
      const part = bytes.subarray(at, Math.min(bytes.length, at + capacity));
      new Uint8Array(c.memory.buffer, c.conv_input(), part.length).set(part);
      const n = c.conv_run(part.length);
      const out = new Int16Array(c.memory.buffer, c.conv_output(), n);
      this.push(out);
    }
  }

  push(frames) {
    const ring = this.ring;
    const room = ring.length - this.count;
    const n = Math.min(room, frames.length);
    this.stats.dropped += frames.length - n;
    let w = (this.read + this.count) % ring.length;
    for (let i = 0; i < n; ++i) {
      ring[w] = frames[i] / 32768;
      if (++w === ring.length) w = 0;
    }
    this.count += n;
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    if (!this.playing && this.count >= this.startFrames) this.playing = true;
    if (this.playing) {
      const ring = this.ring;
      const n = Math.min(out.length, this.count);
      for (let i = 0; i < n; ++i) {
        out[i] = ring[this.read];
        if (++this.read === ring.length) this.read = 0;
      }
      out.fill(0, n);
      this.count -= n;
      this.stats.played += n;
      if (n < out.length) {
        this.playing = false;
        if (!this.ended) {
          this.stats.underruns += 1;
          this.stats.underrunFrames += out.length - n;
        }
      }
    } else {
      out.fill(0);
    }
    if (++this.quanta % kReportQuanta === 0) {
      this.port.postMessage({
        type: 'report',
        received: this.received,
        queued: this.count,
        playing: this.playing,
        time: currentTime,
        ...this.stats,
      });
    }
    return true;
  }
}

registerProcessor('intro-sound', IntroSound);

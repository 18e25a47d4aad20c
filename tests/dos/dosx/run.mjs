// Runs a DOS folder in DOSBox-X, the WebAssembly build of npm's `emulators` package,
// headless under node, types a schedule of keys and records what it shows and plays.
//
//   node run.mjs <folder> <out> <seconds> [+ms key]...
//
// <folder>'s files are drive C:, the current drive; its DOSBOX.CNF (a dosbox.conf) sets
// the machine and ends with the commands typed at the prompt. Each `+ms key` presses and
// releases one key `ms` milliseconds after the one before (the first after the start);
// keys: space, enter, esc, up, down. After the last key and `seconds` more, it ends.
//
// Writes into <out>:
// - frames.bin: every picture unlike the one before it, each a header of four
//   little-endian 32-bit words (milliseconds since the start, width, height, length of
//   what follows) and the picture's RGB rows (3 bytes a dot, top first), deflated;
// - sound.wav: the emulator's mixer, 16-bit mono at its rate;
// - keys.txt: each key, the milliseconds since the start at which it went in, and the
//   milliseconds of sound the emulator had made by then (its own time, which runs behind
//   the clock when the machine is busy);
// - stdout.txt: what DOSBox-X wrote to its console.
// The exit code is 0 once everything is written, 1 on a failure (said on stderr).
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = path.join(here, "node_modules", "emulators", "dist") + path.sep;

// The emulator's key codes (those of GLFW, which js-dos uses).
const kKeys = { space: 32, enter: 257, esc: 256, up: 265, down: 264 };

function Fail(message) {
  process.stderr.write(`run.mjs: ${message}\n`);
  process.exit(1);
}

const [folder, out, tail, ...schedule] = process.argv.slice(2);
if (!folder || !out || !(Number(tail) >= 0)) Fail("usage: run.mjs <folder> <out> <seconds> [+ms key]...");
const keys = [];
for (let i = 0; i < schedule.length; i += 2) {
  const ms = Number(String(schedule[i]).replace(/^\+/, ""));
  const code = kKeys[schedule[i + 1]];
  if (!(ms >= 0) || code === undefined) Fail(`not a key of the schedule: ${schedule[i]} ${schedule[i + 1]}`);
  keys.push({ ms, name: schedule[i + 1], code });
}

const require = createRequire(import.meta.url);
require(dist + "emulators.js");
const emulators = globalThis.emulators;
emulators.pathPrefix = dist;

const files = [];
for (const name of fs.readdirSync(folder)) {
  const file = path.join(folder, name);
  if (name !== "DOSBOX.CNF" && fs.statSync(file).isFile())
    files.push({ path: name, contents: new Uint8Array(fs.readFileSync(file)) });
}
const conf = fs.readFileSync(path.join(folder, "DOSBOX.CNF"), "utf8");
fs.mkdirSync(out, { recursive: true });

const start = Date.now();
const ci = await emulators.dosboxXNode([...files, { dosboxConf: conf, jsdosConf: { version: emulators.version } }]);

// Frames: each one unlike the last is copied at once (the emulator reuses its buffer) and
// deflated off the main thread, so that the emulator keeps its pace.
const frames = [];
let last = null;
ci.events().onFrame((rgb) => {
  if (rgb === null) return;
  if (last !== null && last.length === rgb.length && Buffer.compare(last, rgb) === 0) return;
  last = Buffer.from(rgb);
  const header = Buffer.alloc(16);
  header.writeUInt32LE(Date.now() - start, 0);
  header.writeUInt32LE(ci.width(), 4);
  header.writeUInt32LE(ci.height(), 8);
  frames.push(
    new Promise((resolve, reject) =>
      zlib.deflate(last, { level: 1 }, (error, data) => {
        if (error) return reject(error);
        header.writeUInt32LE(data.length, 12);
        resolve(Buffer.concat([header, data]));
      }),
    ),
  );
});

const sound = [];
let samples_made = 0;
ci.events().onSoundPush((samples) => {
  sound.push(Float32Array.from(samples));
  samples_made += samples.length;
});
const said = [];
ci.events().onStdout((message) => said.push(message));

const typed = [];
const Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
for (const key of keys) {
  await Sleep(key.ms);
  ci.sendKeyEvent(key.code, true);
  typed.push(`${key.name} ${Date.now() - start} ${(samples_made * 1000) / ci.soundFrequency()}`);
  await Sleep(50);
  ci.sendKeyEvent(key.code, false);
}
await Sleep(Number(tail) * 1000);
const rate = ci.soundFrequency();

const written = await Promise.all(frames);
fs.writeFileSync(path.join(out, "frames.bin"), Buffer.concat(written));
let count = 0;
for (const s of sound) count += s.length;
const wav = Buffer.alloc(44 + count * 2);
wav.write("RIFF", 0);
wav.writeUInt32LE(36 + count * 2, 4);
wav.write("WAVEfmt ", 8);
wav.writeUInt32LE(16, 16);
wav.writeUInt16LE(1, 20);  // PCM
wav.writeUInt16LE(1, 22);  // mono
wav.writeUInt32LE(rate, 24);
wav.writeUInt32LE(rate * 2, 28);
wav.writeUInt16LE(2, 32);
wav.writeUInt16LE(16, 34);
wav.write("data", 36);
wav.writeUInt32LE(count * 2, 40);
let at = 44;
for (const s of sound) {
  for (const v of s) {
    wav.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32767))), at);
    at += 2;
  }
}
fs.writeFileSync(path.join(out, "sound.wav"), wav);
fs.writeFileSync(path.join(out, "keys.txt"), typed.join("\n") + "\n");
fs.writeFileSync(path.join(out, "stdout.txt"), said.join(""));
process.stdout.write(`${written.length} frames, ${count} samples at ${rate} Hz in ${Date.now() - start} ms\n`);
// The emulator's own end can wait on its main loop; the files are written, so the
// process ends here.
process.exit(0);

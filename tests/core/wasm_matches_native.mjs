// The WebAssembly core against the native reference, by bit pattern (a NaN only as NaN: its
// payload and sign are open). The native case writer prints records, each a u32 tag:
//   1 fold:   in, result                      2 clamp point 1: v, result
//   3 clamp point 2: v, p1, result            4 shape: f, p1, p2, hi, lo, result
//   5 block:  u32 renderer (0 fixed, 1 mixed, 2 signal), u32 frames, the record's five doubles
//             and three counts, then the phase, Point 1, Point 2 and output samples
// all little-endian doubles. A block whose renderer is the one its connections select is also
// rendered through the selecting export.
// Usage: node wasm_matches_native.mjs velmo-core.wasm CASE_WRITER
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

const [wasmPath, writer] = process.argv.slice(2);
const core = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(wasmPath))).exports;
const data = execFileSync(writer, { maxBuffer: 1 << 30 });
const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
const memory = () => new DataView(core.memory.buffer);
const bits = new DataView(new ArrayBuffer(8));

function same(a, b) {
  if (Number.isNaN(a) || Number.isNaN(b)) return Number.isNaN(a) && Number.isNaN(b);
  bits.setFloat64(0, a, true);
  const a0 = bits.getBigUint64(0, true);
  bits.setFloat64(0, b, true);
  return a0 === bits.getBigUint64(0, true);
}
const show = x => { bits.setFloat64(0, x, true); return `${x} (0x${bits.getBigUint64(0, true).toString(16)})`; };

let at = 0;
const u32 = () => { const v = view.getUint32(at, true); at += 4; return v; };
const f64 = () => { const v = view.getFloat64(at, true); at += 8; return v; };
const doubles = n => Array.from({ length: n }, f64);

const counts = {};
const failures = [];
function expect(what, got, want, args) {
  counts[what] = (counts[what] || 0) + 1;
  if (!same(got, want) && failures.length < 20)
    failures.push(`${what}(${args.map(show).join(", ")}): wasm ${show(got)}, native ${show(want)}`);
}
const KERNEL = {
  1: ["fold_phase", 1], 2: ["clamp_point1", 1], 3: ["clamp_point2", 2], 4: ["shape_sample", 5],
};

function block() {
  const kind = u32(), frames = u32();
  const record = doubles(5), connected = [u32(), u32(), u32()];
  const inputs = [doubles(frames), doubles(frames), doubles(frames)];
  const want = doubles(frames);
  const m = memory(), base = core.instance_record();
  record.forEach((v, i) => m.setFloat64(base + 8 * i, v, true));
  connected.forEach((v, i) => m.setInt32(base + 40 + 4 * i, v, true));
  const buffers = [core.phase_buffer(), core.point1_buffer(), core.point2_buffer()];
  inputs.forEach((samples, k) => samples.forEach((v, i) => m.setFloat64(buffers[k] + 8 * i, v, true)));
  const selected = connected[1] && connected[2] ? 2 : connected[1] || connected[2] ? 1 : 0;
  const renders = [["render_with", () => core.render_with(kind, frames)]];
  if (selected === kind) renders.push(["render", () => core.render(frames)]);
  for (const [name, render] of renders) {
    render();
    const out = core.output_buffer();
    for (let i = 0; i < frames; ++i)
      expect(`${name}[${kind}]`, m.getFloat64(out + 8 * i, true), want[i],
             [inputs[0][i], inputs[1][i], inputs[2][i]]);
  }
}

while (at < view.byteLength) {
  const tag = u32();
  if (tag === 5) { block(); continue; }
  if (!KERNEL[tag]) { console.error(`FAIL: unknown record ${tag} at byte ${at - 4}`); process.exit(1); }
  const [name, arity] = KERNEL[tag];
  const args = doubles(arity);
  expect(name, core[name](...args), f64(), args);
}
const summary = Object.entries(counts).map(([k, v]) => `${k} ${v}`).join(", ");
const selecting = Object.keys(counts).some(k => k.startsWith("render["));
if (failures.length || !selecting) {
  console.error(`FAIL: ${failures.length ? failures.join("\n") : "no block through render"}`);
  process.exit(1);
}
console.log(`wasm matches native, by bits: ${summary}`);

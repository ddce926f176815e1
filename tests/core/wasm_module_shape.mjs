// The WebAssembly core as the page loads it: a valid module with no imports, exporting its
// memory and exactly the entry's functions, small enough to inline.
// Usage: node wasm_module_shape.mjs velmo-core.wasm
import { readFileSync } from "node:fs";

const EXPORTS = ["memory", "block_capacity", "instance_record", "phase_buffer", "point1_buffer",
  "point2_buffer", "output_buffer", "render", "render_with", "fold_phase", "clamp_point1",
  "clamp_point2", "shape_sample"];
const MAX_BYTES = 8192;

const bytes = readFileSync(process.argv[2]);
const module = new WebAssembly.Module(bytes);
const problems = [];
const imports = WebAssembly.Module.imports(module);
if (imports.length) problems.push(`imports ${imports.map(i => `${i.module}.${i.name}`).join(", ")}`);
const exports = WebAssembly.Module.exports(module).map(e => e.name).sort();
if (JSON.stringify(exports) !== JSON.stringify([...EXPORTS].sort()))
  problems.push(`exports ${exports.join(", ")}, not ${[...EXPORTS].sort().join(", ")}`);
if (bytes.length > MAX_BYTES) problems.push(`${bytes.length} bytes, more than ${MAX_BYTES}`);
const core = new WebAssembly.Instance(module).exports;
if (core.block_capacity() < 128) problems.push(`a block holds ${core.block_capacity()} frames, fewer than 128`);
if (problems.length) {
  console.error(`FAIL: ${process.argv[2]}: ${problems.join("; ")}`);
  process.exit(1);
}
console.log(`${process.argv[2]}: ${bytes.length} bytes, no imports, the ${EXPORTS.length} exports`);

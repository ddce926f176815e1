// The reference page writes its CSV numbers as velmo-render does: page/numbers.js's
// shortestText against velmo-render's own printing, text for text (a NaN as "nan" or "-nan").
// Usage: node page_numbers_test.mjs page/numbers.js NUMBER_CASES
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { runInNewContext } from "node:vm";

const [numbersPath, cases] = process.argv.slice(2);
const page = {};
runInNewContext(`${readFileSync(numbersPath, "utf8")}\nthis.shortestText = shortestText;`, page);
const bits = new DataView(new ArrayBuffer(8));
const lines = execFileSync(cases, { maxBuffer: 1 << 28, encoding: "utf8" }).trim().split("\n");
const wrong = [];
for (const line of lines) {
  const [hex, wanted] = line.split(" ");
  bits.setBigUint64(0, BigInt(`0x${hex}`));
  const got = page.shortestText(bits.getFloat64(0));
  const same = got === wanted || (got === "nan" && wanted.replace(/^-/, "") === "nan");
  if (!same && wrong.push(`0x${hex}: page ${got}, velmo-render ${wanted}`) >= 10) break;
}
if (wrong.length || lines.length < 1000) {
  console.error(`FAIL: ${wrong.length ? wrong.join("\n") : `only ${lines.length} numbers`}`);
  process.exit(1);
}
console.log(`${lines.length} numbers written alike`);

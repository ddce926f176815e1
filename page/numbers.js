// Numbers as the project's CSV writes them, for the page's CSV and readout.

// The shortest text that reads back to the same double, in the form C++'s to_chars gives it
// (fixed or scientific, whichever is shorter, fixed on a tie; at least two exponent digits).
function shortestText(x) {
  if (Number.isNaN(x)) return "nan";
  if (!Number.isFinite(x)) return x < 0 ? "-inf" : "inf";
  const sign = x < 0 || Object.is(x, -0) ? "-" : "";
  const magnitude = Math.abs(x);
  const quick = magnitude < 2 ** 53 ? quickFixed(String(magnitude)) : null;
  if (quick !== null) return sign + quick;
  const [mantissa, exponentText] = magnitude.toExponential().split("e");
  const digits = mantissa.replace(".", "");
  const e = Number(exponentText), n = digits.length;
  let fixed;
  if (e >= n - 1) {
    // Beyond 2^53 every double is an integer, printed with all its digits.
    fixed = magnitude >= 2 ** 53 ? BigInt(magnitude).toString() : digits + "0".repeat(e - n + 1);
  } else if (e >= 0) {
    fixed = digits.slice(0, e + 1) + "." + digits.slice(e + 1);
  } else {
    fixed = "0." + "0".repeat(-e - 1) + digits;
  }
  const scientific = digits[0] + (n > 1 ? "." + digits.slice(1) : "") + "e" + (e < 0 ? "-" : "+") +
                     String(Math.abs(e)).padStart(2, "0");
  return sign + (fixed.length <= scientific.length ? fixed : scientific);
}

// JavaScript's own text for a magnitude when it is fixed notation (its digits are the
// shortest) and no longer than the scientific form; else null.
function quickFixed(text) {
  if (text.includes("e")) return null;
  let digits, e;
  if (text.startsWith("0.")) {
    const fraction = text.slice(2);
    const zeros = fraction.length - fraction.replace(/^0+/, "").length;
    digits = fraction.slice(zeros);
    e = -(zeros + 1);
  } else {
    const point = text.indexOf(".");
    e = (point < 0 ? text.length : point) - 1;
    digits = text.replace(".", "").replace(/0+$/, "");
  }
  const n = Math.max(digits.length, 1);
  const scientific = n + (n > 1 ? 1 : 0) + 2 + (Math.abs(e) >= 100 ? 3 : 2);
  return text.length <= scientific ? text : null;
}

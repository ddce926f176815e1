// The SVG element helper: attributes and text escaped, numbers finite.
#include "svg.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Expects a scalar value, which xml_text guarantees by passing only what decode returned or
// U+FFFD. The lead byte takes the highest bits and each later byte six more: U+20AC becomes E2 82
// AC.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character at `i` and its length in bytes; U+FFFD (length 1) for a byte that starts no
// valid, shortest-form sequence.
uint32_t decode(const unsigned char* b, size_t n, size_t i, size_t& length) {
  constexpr uint32_t kReplacement = 0xFFFD;
  uint32_t c = b[i];
  // Set before the checks, so every failure steps one byte and the bytes after it are tried
  // afresh.
  length = 1;
  if (c < 0x80)
    return c;
  size_t need = 0;
  uint32_t min = 0;
  // C0 and C1 could only start overlong forms, and F5 upward only values past U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, min = 0x80, c &= 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, min = 0x800, c &= 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, min = 0x10000, c &= 0x07;
  } else {
    return kReplacement;
  }
  for (size_t k = 1; k <= need; ++k) {
    // The bound comes first, so a sequence cut short by the end is never read past `n`.
    if (i + k >= n || (b[i + k] & 0xC0) != 0x80)
      return kReplacement;
    c = (c << 6) | (b[i + k] & 0x3F);
  }
  // E0 80 80 gets through the loop as 0, below its `min` of 0x800; ED A0 80 gives the surrogate
  // D800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return kReplacement;
  length = need + 1;
  return c;
}

}  // namespace

// `digits` counts significant digits, so 1234.5 with 3 gives 1.23e+03. NaN and infinities become
// 0, since their printed names are no SVG numbers.
std::string svg_number(double v, int digits) {
  if (!std::isfinite(v))
    v = 0.0;
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}

std::string xml_text(const std::string& s) {
  std::string out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0, length = 0; i < s.size(); i += length) {
    uint32_t c = decode(b, s.size(), i, length);
    // Tab and newline count as controls too, so they also come out as U+FFFD.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // Both are scalar values that decode accepts, but XML forbids them.
    if (control || c == 0xFFFE || c == 0xFFFF)
      c = 0xFFFD;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        append_utf8(out, c);
    }
  }
  return out;
}

// Only the value is escaped; `name` goes in as given, and a repeated name is appended again.
svg_element& svg_element::attr(const char* name, const std::string& value) {
  attributes_.append(" ").append(name).append("=\"").append(xml_text(value)).append("\"");
  return *this;
}

std::string svg_element::empty() const {
  return std::string("<").append(tag_).append(attributes_).append("/>");
}

// Markup passed here shows as literal text, because it is escaped.
std::string svg_element::with(const std::string& text) const {
  return open().append(xml_text(text)).append(close());
}

std::string svg_element::open() const {
  return std::string("<").append(tag_).append(attributes_).append(">");
}

std::string svg_element::close() const {
  return std::string("</").append(tag_).append(">");
}

// The SVG element helper: attributes and text escaped, numbers finite.
#include "plot/svg.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "shared/utf8.h"

// Builds tags as plain strings: attr() gathers escaped pairs in attributes_, which empty(), with()
// and open() copy out unchanged, so attributes must be added before the tag is written.
std::string svg_number(double v, int digits) {
  if (!std::isfinite(v)) {
    // "nan" or "inf" from printf is no SVG number.
    v = 0.0;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}

std::string xml_text(const std::string& s) {
  std::string out;
  // decode_utf8 sets `length` to the bytes it consumed; a zero would stall the loop.
  for (size_t i = 0, length = 0; i < s.size(); i += length) {
    uint32_t c = decode_utf8(s, i, length);
    // Tab and newline are below 0x20, so they are replaced too.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control || c == 0xFFFE || c == 0xFFFF) {
      c = kUtf8Replacement;
    }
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

svg_element& svg_element::attr(const char* name, const std::string& value) {
  // The name goes in unescaped, and a repeated name is appended again, which XML forbids within
  // one tag.
  attributes_.append(" ").append(name).append("=\"").append(xml_text(value)).append("\"");
  return *this;
}

std::string svg_element::empty() const {
  // Each attribute brings its own leading space, so none follows the tag name.
  return std::string("<").append(tag_).append(attributes_).append("/>");
}

std::string svg_element::with(const std::string& text) const {
  return open().append(xml_text(text)).append(close());
}

std::string svg_element::open() const {
  return std::string("<").append(tag_).append(attributes_).append(">");
}

std::string svg_element::close() const {
  return std::string("</").append(tag_).append(">");
}

// SVG written as text, one element at a time: every attribute value quoted and escaped, every
// number finite, every text valid XML.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A coordinate or a label: always finite text, `digits` significant digits.
std::string svg_number(double v, int digits = 6);

// Text for XML: decoded as UTF-8, where a byte that starts no valid, shortest-form sequence and
// every character XML does not allow (controls, surrogates, U+FFFE, U+FFFF) become U+FFFD;
// markup characters are escaped.
std::string xml_text(const std::string& s);

class svg_element {
 public:
  explicit svg_element(const char* tag) : tag_(tag) {}
  svg_element& attr(const char* name, const std::string& value);
  svg_element& attr(const char* name, const char* value) { return attr(name, std::string(value)); }
  svg_element& attr(const char* name, double value) { return attr(name, svg_number(value)); }
  svg_element& attr(const char* name, int value) { return attr(name, svg_number(value)); }

  std::string empty() const;                        // <tag .../>
  std::string with(const std::string& text) const;  // <tag ...>text</tag>, the text escaped
  std::string open() const;                         // <tag ...>
  std::string close() const;                        // </tag>

 private:
  const char* tag_;
  std::string attributes_;
};

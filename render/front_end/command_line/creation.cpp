// Typing creation text as a box does, and naming each token the object would drop silently.
#include "command_line/creation.h"

#include "box_words.h"

namespace {

creation_token type_token(const std::string& word) {
  creation_token t;
  t.text = word;
  const box_word w = type_box_word(word);
  t.kind = w.kind == box_word_kind::integer  ? host_argument_integer
           : w.kind == box_word_kind::number ? host_argument_number
                                             : host_argument_symbol;
  t.integer = w.integer;
  t.number = w.number;
  return t;
}

// An attribute name is a symbol of more than one character that starts with '@'; a lone "@"
// is a plain symbol.
bool is_attribute_name(const creation_token& t) {
  return t.kind == host_argument_symbol && t.text.size() > 1 && t.text[0] == '@';
}

}  // namespace

creation_text type_creation_text(const std::vector<std::string>& words) {
  creation_text c;
  for (const std::string& w : words) {
    c.tokens.push_back(type_token(w));
  }
  const size_t n = c.tokens.size();
  size_t i = 0;
  // Plain arguments: everything before the first attribute name.
  for (; i < n && !is_attribute_name(c.tokens[i]); ++i) {
    const creation_token& t = c.tokens[i];
    if (i >= 2) {
      c.warnings.push_back("creation argument '" + t.text +
                           "' after Point 1 and Point 2 is ignored");
    } else if (t.kind == host_argument_symbol) {
      c.warnings.push_back("creation argument '" + t.text + "' is not a number: Point " +
                           std::to_string(i + 1) + " stays 0");
    }
  }
  // Attribute arguments: each name with the values up to the next name.
  while (i < n) {
    const std::string& name = c.tokens[i].text;
    const size_t first = ++i;
    while (i < n && !is_attribute_name(c.tokens[i])) {
      ++i;
    }
    if (name != "@hi" && name != "@lo") {
      std::string values;
      for (size_t k = first; k < i; ++k) {
        values += (k == first ? " '" : ", '") + c.tokens[k].text + "'";
      }
      c.warnings.push_back(
          "attribute '" + name + "' is unknown (the attributes are @hi and @lo, in lower case): " +
          (values.empty() ? std::string("ignored")
                          : "it and its value" + std::string(i - first > 1 ? "s" : "") + values +
                                " are ignored"));
      continue;
    }
    if (first == i) {
      c.warnings.push_back("attribute '" + name + "' has no value: ignored");
      continue;
    }
    if (c.tokens[first].kind == host_argument_symbol) {
      c.warnings.push_back("attribute '" + name + "' value '" + c.tokens[first].text +
                           "' is not a number: ignored");
    }
    for (size_t k = first + 1; k < i; ++k) {
      c.warnings.push_back("attribute '" + name + "' value '" + c.tokens[k].text +
                           "' after its first value is ignored");
    }
  }
  return c;
}

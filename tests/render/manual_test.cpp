// The manual page and the bash completion made at build time against the option table: every
// option present with its help, in the table's order, and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_line/options.h"
#include "formats/containers.h"

namespace {

std::vector<std::string> lines_of_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A line of roff as it reads: fonts dropped, escaped minus signs and backslashes as typed.
std::string unroffed(std::string s) {
  s = std::regex_replace(s, std::regex(R"(\\f[BIR])"), "");
  s = std::regex_replace(s, std::regex(R"(\\-)"), "-");
  s = std::regex_replace(s, std::regex(R"(\\e)"), "\\");
  return std::regex_replace(s, std::regex(R"(^\\&)"), "");
}

std::vector<std::string> words_of(const std::string& text, char separator) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; std::getline(in, w, separator);) {
    if (!w.empty())
      words.push_back(w);
  }
  return words;
}

// Each option's names, short and long, as a command line types them.
std::set<std::string> names_typed(bool with_value_only) {
  std::set<std::string> names;
  for (const option_doc& o : option_docs()) {
    if (with_value_only && o.placeholder.empty())
      continue;
    if (o.short_name != 0)
      names.insert(std::string("-") + o.short_name);
    names.insert(o.long_name);
  }
  return names;
}

TEST(Manual, ThePageListsEachOptionOfTheTableWithItsHelpInOrder) {
  const std::vector<std::string> page = lines_of_file(VELMO_MANUAL_PAGE);
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page[0].rfind(".TH VELMO\\-RENDER 1 ", 0), 0u) << page[0];
  std::vector<std::string> entries, helps;
  for (size_t i = 0; i + 2 < page.size(); ++i) {
    if (page[i] != ".TP")
      continue;
    entries.push_back(unroffed(page[i + 1]));
    helps.push_back(unroffed(page[i + 2]));
  }
  EXPECT_EQ(entries, option_names());
  std::vector<std::string> table_helps;
  for (const option_doc& o : option_docs())
    table_helps.push_back(o.help);
  EXPECT_EQ(helps, table_helps);
  // The help's other parts come along: the sources, the exit statuses and the examples.
  for (const char* part : {".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH EXIT STATUS",
                           ".SH EXAMPLES", "sine:HZ:CENTER:DEPTH  CENTER + DEPTH sin(2 pi HZ t)"}) {
    bool found = false;
    for (const std::string& line : page)
      found = found || unroffed(line).find(part) != std::string::npos;
    EXPECT_TRUE(found) << part;
  }
}

// The page lists each source form of the table, in the table's order, as the help does.
TEST(Manual, ThePageListsEachSourceFormOfTheTableInOrder) {
  const std::vector<std::string> page = lines_of_file(VELMO_MANUAL_PAGE);
  const std::string help = parse_request({"--help"}).help_text;
  size_t on_page = 0, in_help = 0;
  for (const std::string& syntax : source_form_syntaxes()) {
    const size_t at = help.find("    " + syntax + (syntax.size() < 22 ? " " : ": "), in_help);
    ASSERT_NE(at, std::string::npos) << syntax;
    in_help = at + syntax.size();
    while (on_page < page.size() && unroffed(page[on_page]).find(syntax) == std::string::npos)
      ++on_page;
    ASSERT_LT(on_page, page.size()) << syntax;
    ++on_page;
  }
}

// The completion's lists: the options, offered where no arm matched, and each arm's values.
struct completion_lists {
  std::vector<std::string> options;
  std::map<std::string, std::vector<std::string>> values;  // by an arm's first name
  std::set<std::string> taking_values;
  size_t option_lists = 0;
};

completion_lists read_completion() {
  const std::vector<std::string> script = lines_of_file(VELMO_BASH_COMPLETION);
  const std::regex offered(R"re(compgen -W "([^"]*)")re");
  const std::regex arm(R"(^    ([-|a-z0-9]+)\)$)");
  completion_lists c;
  std::string in_arm;
  for (const std::string& line : script) {
    std::smatch m;
    if (std::regex_search(line, m, offered)) {
      const std::vector<std::string> words = words_of(m[1], ' ');
      if (in_arm.empty()) {
        ++c.option_lists;
        c.options.insert(c.options.end(), words.begin(), words.end());
      } else {
        EXPECT_TRUE(c.values.emplace(in_arm, words).second) << "two lists for " << in_arm;
      }
    } else if (std::regex_match(line, m, arm)) {
      const std::vector<std::string> names = words_of(m[1], '|');
      in_arm = names.front();
      for (const std::string& w : names)
        EXPECT_TRUE(c.taking_values.insert(w).second) << "in two arms: " << w;
    } else if (line.find(";;") != std::string::npos) {
      in_arm.clear();
    }
  }
  return c;
}

TEST(Manual, TheCompletionOffersEachOptionAndKnowsWhichTakeAValue) {
  const completion_lists c = read_completion();
  EXPECT_EQ(c.option_lists, 1u);
  std::set<std::string> words;
  for (const std::string& w : c.options)
    EXPECT_TRUE(words.insert(w).second) << "offered twice: " << w;
  EXPECT_EQ(words, names_typed(false));
  EXPECT_EQ(c.taking_values, names_typed(true));
}

// -t offers the containers' words and -b the encodings', each from its table, in its order.
TEST(Manual, TheCompletionOffersTheValuesTheFormatTablesList) {
  const completion_lists c = read_completion();
  std::vector<std::string> types, bits;
  for (const container& k : containers())
    types.push_back(k.type_word);
  for (const sample_encoding& e : sample_encodings())
    bits.push_back(e.word);
  const std::map<std::string, std::vector<std::string>> expected = {{"-t", types}, {"-b", bits}};
  EXPECT_EQ(c.values, expected);
}

}  // namespace

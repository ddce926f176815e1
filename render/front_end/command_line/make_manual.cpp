// Writes velmo-render's manual page and its bash completion at build time, from the option
// table and the help text: the options come from the table, the rest of the page from the help.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_line/options.h"

namespace {

// The help's column where each option's text starts, and so where its continuation lines lie.
constexpr size_t kHelpTextColumn = 26;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Text as roff shows it: backslashes and minus signs escaped, no line taken for a request.
std::string roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
    out = "\\&" + out;
  }
  return out;
}

std::string names_of(const option_doc& o) {
  return (o.short_name != 0 ? std::string("-") + o.short_name + ", " : "") + o.long_name +
         (o.placeholder.empty() ? "" : " " + o.placeholder);
}

std::string man_names_of(const option_doc& o) {
  std::string s;
  if (o.short_name != 0) {
    s += "\\fB" + roff(std::string("-") + o.short_name) + "\\fR, ";
  }
  s += "\\fB" + roff(o.long_name) + "\\fR";
  if (!o.placeholder.empty()) {
    s += " \\fI" + roff(o.placeholder) + "\\fR";
  }
  return s;
}

bool is_indented(const std::string& line) {
  return !line.empty() && line[0] == ' ';
}

// Lines kept as the help sets them, without the indent they share.
std::string preformatted(const std::vector<std::string>& lines) {
  size_t indent = std::string::npos;
  for (const std::string& l : lines) {
    indent = std::min(indent, l.find_first_not_of(' '));
  }
  std::string out = ".PP\n.nf\n";
  for (const std::string& l : lines) {
    out += roff(l.substr(indent)) + "\n";
  }
  return out + ".fi\n";
}

// The lines of a paragraph of the help, as running text.
std::string running_text(const std::vector<std::string>& lines) {
  std::string out = ".PP\n";
  for (const std::string& l : lines) {
    out += roff(l) + "\n";
  }
  return out;
}

// The help's paragraphs, each a list of lines, split at its blank lines.
std::vector<std::vector<std::string>> paragraphs_of(const std::string& help) {
  std::vector<std::vector<std::string>> paragraphs(1);
  for (const std::string& line : lines_of(help)) {
    if (line.empty()) {
      if (!paragraphs.back().empty()) {
        paragraphs.emplace_back();
      }
    } else {
      paragraphs.back().push_back(line);
    }
  }
  if (paragraphs.back().empty()) {
    paragraphs.pop_back();
  }
  return paragraphs;
}

// One group of the options: each option from the table, and the help's other lines in the group
// (such as the list of signal sources) as they stand.
std::string option_group(const std::vector<std::string>& lines,
                         const std::vector<option_doc>& options) {
  std::string out = ".SS " + roff(lines[0].substr(0, lines[0].size() - 1)) + "\n";
  std::vector<std::string> other;
  for (size_t i = 1; i < lines.size(); ++i) {
    const option_doc* entry = nullptr;
    for (const option_doc& o : options) {
      const std::string start = "  " + names_of(o);
      if (o.group_title == lines[0] && lines[i].compare(0, start.size(), start) == 0 &&
          (lines[i].size() == start.size() || lines[i][start.size()] == ' ')) {
        entry = &o;
      }
    }
    if (entry == nullptr) {
      other.push_back(lines[i]);
      continue;
    }
    if (!other.empty()) {
      out += preformatted(other);
    }
    other.clear();
    out += ".TP\n" + man_names_of(*entry) + "\n" + roff(entry->help) + "\n";
    while (i + 1 < lines.size() && lines[i + 1].find_first_not_of(' ') == kHelpTextColumn) {
      ++i;
    }
  }
  if (!other.empty()) {
    out += preformatted(other);
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

std::string manual_page(const std::string& help, const std::vector<option_doc>& options) {
  std::set<std::string> group_titles;
  for (const option_doc& o : options) {
    group_titles.insert(o.group_title);
  }
  const std::vector<std::vector<std::string>> paragraphs = paragraphs_of(help);
  const std::vector<std::string>& first = paragraphs.at(0);
  const std::string usage_prefix = "Usage: velmo-render ";
  const std::string purpose = first.at(1).substr(0, first.at(1).find(':'));
  std::string description, groups, sections;
  description += running_text(std::vector<std::string>(first.begin() + 1, first.end()));
  for (size_t p = 1; p < paragraphs.size(); ++p) {
    const std::vector<std::string>& lines = paragraphs[p];
    const std::string& head = lines[0];
    const bool titled = !is_indented(head) && head.back() == ':' && lines.size() > 1;
    if (titled && group_titles.count(head) != 0) {
      groups += option_group(lines, options);
    } else if (titled) {
      sections += ".SH " + roff(upper(head.substr(0, head.size() - 1))) + "\n" +
                  preformatted(std::vector<std::string>(lines.begin() + 1, lines.end()));
    } else {
      description += running_text(lines);
    }
  }
  const std::string name =
      std::string(1, static_cast<char>(std::tolower(purpose[0]))) + purpose.substr(1);
  return ".TH VELMO\\-RENDER 1 \"\" \"velmo\\-render " + std::string(velmo_render_version()) +
         "\" \"User Commands\"\n" + ".SH NAME\nvelmo\\-render \\- " + roff(name) + "\n" +
         ".SH SYNOPSIS\n.B velmo\\-render\n" + roff(first.at(0).substr(usage_prefix.size())) +
         "\n" + ".SH DESCRIPTION\n" + description + ".SH OPTIONS\n" + groups + sections;
}

// Whether an option's value is a file name (or a signal source, which may be one).
bool takes_a_file(const option_doc& o) {
  return o.placeholder.rfind("FILE", 0) == 0 || o.placeholder == "PATH" || o.placeholder == "SRC";
}

// A case arm of the completion for the options in `names` ("-o|--output"), or nothing for none.
std::string case_arm(const std::string& names, const std::string& body) {
  return names.empty() ? "" : "    " + names + ")\n" + body + "      return 0 ;;\n";
}

// The completion's words for `cur`, of the list `words` (separated by spaces).
std::string offer(const std::string& words) {
  return "      mapfile -t COMPREPLY < <(compgen -W \"" + words + "\" -- \"$cur\")\n";
}

std::string bash_completion(const std::vector<option_doc>& options) {
  std::string words, file_values, other_values, listed_values;
  for (const option_doc& o : options) {
    std::string names = o.short_name != 0 ? std::string("-") + o.short_name : "";
    words += (words.empty() ? "" : " ") + names + (names.empty() ? "" : " ") + o.long_name;
    names += (names.empty() ? "" : "|") + o.long_name;
    if (o.placeholder.empty()) {
      continue;
    }
    if (!o.values.empty()) {
      std::string list;
      for (const std::string& v : o.values) {
        list += (list.empty() ? "" : " ") + v;
      }
      listed_values += case_arm(names, offer(list));
      continue;
    }
    std::string& list = takes_a_file(o) ? file_values : other_values;
    list += (list.empty() ? "" : "|") + names;
  }
  return "# bash completion for velmo-render: its options, the words of a value that is one of a\n"
         "# list, and file names where a value is one.\n"
         "_velmo_render() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD - 1]}\" i\n"
         "  COMPREPLY=()\n"
         "  # Every word after -- is a creation argument.\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    [ \"${COMP_WORDS[i]}\" != -- ] || return 0\n"
         "  done\n"
         "  case \"$prev\" in\n" +
         case_arm(file_values, "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n") +
         listed_values + case_arm(other_values, "") +
         "  esac\n"
         "  if [[ \"$cur\" == -* ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"" +
         words +
         "\" -- \"$cur\")\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _velmo_render velmo-render\n";
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "velmo-render-manual: error: %s: cannot write\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmo-render-manual MANUAL-PAGE BASH-COMPLETION\n");
    return 2;
  }
  const std::vector<option_doc> options = option_docs();
  const std::string help = parse_request({"--help"}).help_text;
  return write_file(argv[1], manual_page(help, options)) &&
                 write_file(argv[2], bash_completion(options))
             ? 0
             : 1;
}

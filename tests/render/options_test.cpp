// velmo-render's command line: short options as sox users type them, the help's layout and
// exit statuses, suggestions for unknown options, one-line messages naming the option and the
// value as typed, and the README's option list and exit statuses against the code's tables.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"
#include "command_line/exit_status.h"
#include "command_line/options.h"
#include "formats/containers.h"
#include "inputs/inputs.h"
#include "render_support.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The summary line without its "; wrote ..." tail.
std::string levels_of(const std::string& err) {
  return err.substr(0, err.find("; wrote"));
}

TEST(Options, ShortFormsAndAttachedValuesEqualTheLongOptions) {
  struct row {
    std::vector<std::string> short_form, long_form;
  };
  // Each pair writes its output to a file of its own; the files and summaries must agree.
  const row rows[] = {
      {{"-r", "8000", "-o", "a.wav"}, {"--rate", "8000", "--output", "b.wav"}},
      {{"-r8000", "-o", "a.wav"}, {"--rate=8000", "-o", "b.wav"}},
      {{"-b", "16", "-o", "a.wav"}, {"--bits", "16", "-o", "b.wav"}},
      {{"-b24", "-o", "a.wav"}, {"--bits=24", "-o", "b.wav"}},
      {{"--f64", "-o", "a.wav"}, {"--bits", "64f", "-o", "b.wav"}},
      {{"-t", "csv", "-o", "a"}, {"-o", "b.csv"}},
      {{"-t", "f64", "-o", "a.out"}, {"-o", "b.f64"}},
      {{"-t", "wav", "-b", "16", "-o", "a"}, {"-b", "16", "-o", "b.wav"}},
      {{"-oa.f64"}, {"--output=b.f64"}},
  };
  for (const row& r : rows) {
    std::vector<std::string> a = {"0.25", "0.75", "--frames", "300"}, b = a;
    a.insert(a.end(), r.short_form.begin(), r.short_form.end());
    b.insert(b.end(), r.long_form.begin(), r.long_form.end());
    const std::string a_file = a.back().substr(a.back().find('a')),
                      b_file = b.back().substr(b.back().find('b'));
    const result x = run(a), y = run(b);
    ASSERT_EQ(x.status, 0) << r.short_form[0] << ": " << x.err;
    ASSERT_EQ(y.status, 0) << r.long_form[0] << ": " << y.err;
    EXPECT_EQ(read_file(a_file), read_file(b_file)) << r.short_form[0];
    EXPECT_FALSE(read_file(a_file).empty()) << r.short_form[0];
    EXPECT_EQ(levels_of(x.err), levels_of(y.err)) << r.short_form[0];
  }
  // -t gives the type of standard output; -q silences the summary, alone or grouped.
  for (const char* type : {"csv", "f64", "wav"}) {
    const result piped = run({"0.25", "0.75", "--frames", "300", "-t", type, "-o", "-"});
    ASSERT_EQ(
        run({"0.25", "0.75", "--frames", "300", "-q", "-o", std::string("piped.") + type}).status,
        0);
    EXPECT_EQ(piped.out, read_file(std::string("piped.") + type)) << type;
  }
  // -n renders and reports, and writes nothing at all.
  const std::string folder = fresh_folder("null_output");
  const result null =
      run({"0.25", "0.75", "-b", "16", "--frames", "300", "-o", folder + "/with.wav"});
  std::filesystem::remove(folder + "/with.wav");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"0.25", "0.75", "--frames", "300", "-n"},
        std::vector<std::string>{"0.25", "0.75", "--frames", "300", "--null"}}) {
    const result got = run(args);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, levels_of(null.err).substr(0, levels_of(null.err).rfind(';')) + "\n");
    EXPECT_EQ(got.out, "");
  }
  EXPECT_TRUE(snapshot(folder).empty());
  // With PCM samples, -n counts what they would clip, as the file would.
  for (const char* bits : {"16", "24"}) {
    const std::vector<std::string> loud = {"0.25",     "0.75",     "@hi", "2",  "--in0",
                                           "ramp:480", "--frames", "300", "-b", bits};
    std::vector<std::string> to_file = loud, to_nothing = loud;
    to_file.insert(to_file.end(), {"-o", "loud.wav"});
    to_nothing.push_back("-n");
    const result file = run(to_file), nothing = run(to_nothing);
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_NE(file.err.find(" clipped; wrote loud.wav\n"), std::string::npos) << file.err;
    EXPECT_EQ(nothing.err, levels_of(file.err) + "\n");
    EXPECT_EQ(nothing.err.find("; 0 clipped"), std::string::npos) << nothing.err;
  }
  const result quiet = run({"--frames", "30", "-qn"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// A terminal shows CSV, so -t csv -o - writes there; samples it refuses.
TEST(Options, ATerminalTakesCsvButNoSamples) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::FILE* terminal = fdopen(slave, "w");
  ASSERT_NE(terminal, nullptr);
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(run_velmo_render({"--frames", "2", "-q", "-t", "csv", "-o", "-"}, terminal, err), 0);
  EXPECT_EQ(run_velmo_render({"--frames", "2", "-q", "-o", "-"}, terminal, err), 2);
  std::fclose(terminal);
  std::string shown(4096, '\0');
  const ssize_t n = read(master, shown.data(), shown.size());
  shown.resize(n > 0 ? size_t(n) : 0);
  close(master);
  EXPECT_NE(shown.find("frame,seconds,in0,output"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("RIFF"), std::string::npos);
  std::fclose(err);
}

TEST(Options, WordsThatReadAsNumbersAreCreationArgumentsEvenWithALeadingMinus) {
  // Point 1 at -.5 has no rise: with Point 2 at 1 the output holds hi throughout.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-.5", "1"}, std::vector<std::string>{"--", "-0.5", "1"},
        std::vector<std::string>{"-5e-1", "1"}}) {
    std::vector<std::string> args = {"--in0", "const:0.5", "--frames", "4", "-o", "minus.f64"};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), {"@hi", "0.25"});
    const result r = run(args);
    ASSERT_EQ(r.status, 0) << words[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    for (const double v : read_doubles("minus.f64"))
      EXPECT_SAME_DOUBLE(0.25, v) << words[0];
  }
  // -inf reads as a number too, so it is a creation word, which a box types as a symbol.
  const result inf = run({"-inf", "-n"});
  EXPECT_EQ(inf.status, 0) << inf.err;
  EXPECT_NE(inf.err.find("creation argument '-inf' is not a number"), std::string::npos) << inf.err;
}

TEST(Options, HelpComesUsageFirstInGroupsWithinEightyColumns) {
  const result r = run({"--help"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Usage: velmo-render [OPTION]... [--] [CREATION ARGUMENT]...", 0), 0u);
  for (const std::string& line : lines)
    EXPECT_LE(line.size(), 80u) << line;
  // Every option has a line of its own, and its help names each word of its placeholder.
  for (const std::string& names : option_names()) {
    size_t at = 0;
    while (at < lines.size() && lines[at].rfind("  " + names, 0) != 0)
      ++at;
    ASSERT_LT(at, lines.size()) << names;
    std::string help = lines[at].substr(2 + names.size());
    for (size_t k = at + 1; k < lines.size() && lines[k].rfind("                    ", 0) == 0; ++k)
      help += " " + lines[k];
    const size_t space = names.rfind(' ');
    if (names.back() == ',' || space == std::string::npos || names[space + 1] == '-')
      continue;  // a flag
    std::string placeholder = names.substr(space + 1), word;
    for (const char c : placeholder + " ") {
      if (c >= 'A' && c <= 'Z') {
        word += c;
        continue;
      }
      if (!word.empty()) {
        EXPECT_NE(help.find(word), std::string::npos) << names << ": " << word << " in " << help;
      }
      word.clear();
    }
  }
  // The source forms, each with its words explained on its line, and the exit statuses.
  for (const char* form :
       {"    ramp:HZ[:START]       a 0..1 ramp of HZ cycles a second, starting",
        "    sine:HZ:CENTER:DEPTH  CENTER + DEPTH sin(2 pi HZ t)",
        "    const:V               V at every sample", "    none  ", "    FILE.wav  ",
        "    FILE.f64  ", "    -     ", "Exit status:", "  0    ", "  1    ", "  2    ",
        "  128+N  stopped by signal N",
        "       129 SIGHUP, 130 SIGINT, 131 SIGQUIT, 138 SIGUSR1, 140 SIGUSR2,",
        "       142 SIGALRM, 143 SIGTERM, 152 SIGXCPU, 154 SIGVTALRM", "  141  "}) {
    const std::string line = std::string(1, '\n').append(form);
    EXPECT_NE(r.out.find(line), std::string::npos) << form;
  }
  for (const char* group : {"Signals at the inlets:", "Timed messages:", "Rate and length:",
                            "Output:", "Plot:", "Other:"}) {
    const std::string title = std::string("\n\n").append(group).append("\n");
    EXPECT_NE(r.out.find(title), std::string::npos) << group;
  }
  // --help wins wherever it stands, over a bad option too.
  EXPECT_EQ(run({"--bogus", "-h"}).out, r.out);
  EXPECT_EQ(run({"--version"}).out, std::string("velmo-render ") + velmo_render_version() + "\n");
}

TEST(Options, EveryRefusalIsOneLineNamingTheOptionAndTheValueAsTyped) {
  struct row {
    std::vector<std::string> args;
    const char* message;  // the whole line after "velmo-render: error: "
  };
  const row rows[] = {
      {{"--secs", "1", "-n"},
       "unknown option --secs; did you mean --seconds? (velmo-render --help lists the options)"},
      {{"--frame", "10", "-n"},
       "unknown option --frame; did you mean --frames? (velmo-render --help lists the options)"},
      {{"-frames", "10", "-n"},
       "unknown option -frames; did you mean --frames? (velmo-render --help lists the options)"},
      {{"--in3", "none", "-n"},
       "unknown option --in3; did you mean --in0, --in1 or --in2? (velmo-render --help lists "
       "the options)"},
      {{"--quite", "-n"},
       "unknown option --quite; did you mean --quiet? (velmo-render --help lists the options)"},
      {{"--bogus"}, "unknown option --bogus (velmo-render --help lists the options)"},
      {{"-x", "-n"}, "unknown option -x (velmo-render --help lists the options)"},
      {{"-qx", "-n"}, "unknown option -x (velmo-render --help lists the options)"},
      {{"-o", "a.wav", "-o", "b.wav"}, "-o b.wav: given twice (first as -o a.wav)"},
      {{"-o", "a.wav", "--output", "b.wav"}, "--output b.wav: given twice (first as -o a.wav)"},
      {{"--bits", "16", "--f64", "-o", "a.wav"}, "--f64: given twice (first as --bits 16)"},
      {{"-q", "--quiet", "-n"}, "--quiet: given twice (first as -q)"},
      {{"--in1", "none", "--in1", "const:1", "-n"},
       "--in1 const:1: given twice (first as --in1 none)"},
      {{"--quiet=yes", "-n"}, "--quiet: takes no value, but is given 'yes'"},
      {{"-n", "-r"}, "-r: needs a value (velmo-render --help lists the options)"},
      {{"--rate=", "-n"}, "--rate: empty value"},
      {{"-r", "", "-n"}, "-r: empty value"},
      {{"-r", "0", "-n"}, "-r 0: not a positive number of Hz"},
      {{"-r", "4\n8", "-n"}, "-r 4\\n8: not a positive number of Hz"},
      // Names and sources with control characters stay on one line too.
      {{"--in1", "no\nsuch.wav", "-n"},
       "--in1 no\\nsuch.wav: cannot open: No such file or directory"},
      {{"--in1", "saw:1\t2", "-n"},
       "--in1 saw:1\\t2: not a source: use ramp:HZ[:START], sine:HZ:CENTER:DEPTH, const:V, "
       "none, a .wav or .f64 file, or - for standard input, or TYPE:FILE with TYPE wav, f64 or "
       "f32"},
      // A type prefix needs a file after it and is one of the three; none stands alone.
      {{"--in1", "f32:", "-n"}, "--in1 f32:: expected f32:FILE"},
      {{"--in1", "wav", "-n"}, "--in1 wav: expected wav:FILE"},
      {{"--in1", "f16:take", "-n"},
       "--in1 f16:take: not a source: use ramp:HZ[:START], sine:HZ:CENTER:DEPTH, const:V, none, "
       "a .wav or .f64 file, or - for standard input, or TYPE:FILE with TYPE wav, f64 or f32"},
      {{"--in1", "none:1", "-n"}, "--in1 none:1: expected none"},
      {{"--in1", "f32:no-such.raw", "-n"},
       "--in1 f32:no-such.raw: cannot open: No such file or directory"},
      {{"--in0", "f32:-", "--in2", "wav:-", "-n"},
       "--in2 wav:-: standard input is --in0's already"},
      {{"-b", "8", "-o", "a.wav"}, "-b 8: not one of 16, 24, 32f, 64f"},
      {{"-b", "16", "--plot", "x.svg"}, "-b 16: applies to -o FILE or -n, neither given"},
      {{"-b", "16", "-o", "a.csv"},
       "-b 16: applies to WAV, RF64, FLAC or AIFF output only, not -o a.csv"},
      {{"-t", "mp3", "-o", "-"}, "-t mp3: not one of wav, rf64, flac, aiff, f64, csv"},
      {{"-t", "csv", "-o", "a.wav"}, "-t csv and -o a.wav ask for different types"},
      {{"-t", "wav", "-n"}, "-t wav: applies to -o FILE, not given"},
      {{"-o", "noext"},
       "-o noext: unsupported output type (name it .wav, .rf64, .flac, .aiff, .f64 or .csv, or "
       "give -t wav, rf64, flac, aiff, f64 or csv)"},
      {{"-n", "-o", "a.wav"}, "-n: writes no output, but -o a.wav is given"},
      {{"--in0", "-", "--in2", "-", "-n"}, "--in2 -: standard input is --in0's already"},
      {{"--info", "-n"}, "--info renders nothing: -n would not be written"},
      {{"--info", "--output", "x.f64"},
       "--info renders nothing: --output x.f64 would not be written"},
      {{"--plot", "x.png"}, "--plot x.png: the plot is written as SVG; name it .svg"},
      {{"--output=x.svg", "--plot", "x.svg"}, "--output x.svg and --plot x.svg name the same file"},
      {{"--output", "x.mp3"},
       "--output x.mp3: unsupported output type (name it .wav, .rf64, .flac, .aiff, .f64 or .csv, "
       "or give -t wav, rf64, flac, aiff, f64 or csv)"},
      {{"--frames", "10", "--seconds", "1", "-n"},
       "--seconds 1: not with --frames 10; give one length"},
      {{"0.5"},
       "nothing to write: give -o FILE, -n, --plot FILE.svg or --info (velmo-render --help "
       "lists the options)"},
      {{"--", "-n"},
       "nothing to write: give -o FILE, -n, --plot FILE.svg or --info (velmo-render --help "
       "lists the options)"},
      {{"--float", "1=0.5@48000s", "-n"},
       "--float 1=0.5@48000s: 48000 s is frame 2304000000 at 48000 Hz, but the rendering is "
       "48000 frames (1 s at 48000 Hz) and its last block starts at frame 47936: the message "
       "would never take effect"},
      {{"--attr", "hi=2@47937", "-n"},
       "--attr hi=2@47937: frame 47937, but the rendering is 48000 frames (1 s at 48000 Hz) and "
       "its last block starts at frame 47936: the message would never take effect"},
      {{"--float", "1=0.5@0.5s", "-r", "10", "--frames", "4", "--block", "2", "-n"},
       "--float 1=0.5@0.5s: 0.5 s is frame 5 at 10 Hz, but the rendering is 4 frames (0.4 s at 10 "
       "Hz) and its last block starts at frame 2: the message would never take effect"},
      {{"--block", "1048577", "-n"}, "--block 1048577: not a whole number from 1 to 1048576"},
      {{"--float", "1=0.5@1", "--frames", "0", "-n"},
       "--float 1=0.5@1: frame 1, but the rendering is 0 frames (0 s at 48000 Hz), with no "
       "block: the message would never take effect"},
      {{"--module", "no-such-module.qext64", "-n"}, nullptr},
  };
  for (const row& r : rows) {
    const result got = run(r.args);
    const std::string where = r.args.empty() ? "(no arguments)" : r.args[0];
    EXPECT_EQ(got.status, 2) << where;
    if (r.message != nullptr) {
      EXPECT_EQ(got.err, "velmo-render: error: " + std::string(r.message) + "\n");
    }
    EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
    EXPECT_EQ(got.out, "") << where;
  }
  // The last block's start is the latest frame a message may name; frame 0 is always delivered.
  EXPECT_EQ(run({"--attr", "hi=2@47936", "-n"}).status, 0);
  EXPECT_EQ(run({"--float", "1=0.5@0", "--frames", "0", "-n"}).status, 0);
  EXPECT_EQ(run({"--block", "1048576", "--frames", "1", "-n"}).status, 0);  // the largest block
}

// Each form of SRC parses to its kind, and a file to the type it is read as and the name it opens.
TEST(Options, EachSourceFormParsesToItsKindAndAFileToItsTypeAndName) {
  using kind = source_spec::kind;
  using encoding = source_spec::encoding;
  struct row {
    const char* text;
    kind type;
    encoding read_as;
    const char* path;
  };
  const row rows[] = {
      {"none", kind::none, encoding::told, ""},
      {"ramp:2:0.25", kind::ramp, encoding::told, ""},
      {"sine:1:0:1", kind::sine, encoding::told, ""},
      {"const:nan", kind::constant, encoding::told, ""},
      {"take.wav", kind::file, encoding::told, "take.wav"},
      {"take.f64", kind::file, encoding::told, "take.f64"},
      {"-", kind::file, encoding::told, "-"},
      {"/dev/stdin", kind::file, encoding::told, "/dev/stdin"},
      {"wav:-", kind::file, encoding::wav, "-"},
      {"f64:take.raw", kind::file, encoding::f64, "take.raw"},
      {"f32:-", kind::file, encoding::f32, "-"},
      {"f32:take.wav", kind::file, encoding::f32, "take.wav"},
      {"f32:a:b.raw", kind::file, encoding::f32, "a:b.raw"},  // the rest, colons and all
      {"wav:f64:x", kind::file, encoding::wav, "f64:x"},      // one prefix: the rest is a name
  };
  for (const row& r : rows) {
    const source_spec s = parse_source("--in1", r.text);
    EXPECT_EQ(s.type, r.type) << r.text;
    EXPECT_EQ(s.read_as, r.read_as) << r.text;
    EXPECT_EQ(s.path, r.path) << r.text;
    EXPECT_EQ(s.text, r.text);
  }
  const source_spec ramp = parse_source("--in0", "ramp:2:0.25");
  EXPECT_EQ(ramp.hz, 2.0);
  EXPECT_EQ(ramp.start, 0.25);
  const source_spec sine = parse_source("--in0", "sine:3:0.5:-0.25");
  EXPECT_EQ(sine.hz, 3.0);
  EXPECT_EQ(sine.center, 0.5);
  EXPECT_EQ(sine.depth, -0.25);
}

// No arguments at all print the usage, as --help does, on standard output, and are refused with
// one line on standard error; a lone "--" is an empty request, refused as one.
TEST(Options, NoArgumentsAtAllPrintTheUsageAndAreRefused) {
  const result help = run({"--help"});
  const result bare = run({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, help.out);
  EXPECT_EQ(bare.err, "velmo-render: error: no arguments; the usage is on standard output\n");
  const result dashes = run({"--"});
  EXPECT_EQ(dashes.status, 2);
  EXPECT_EQ(dashes.out, "");
  EXPECT_EQ(dashes.err,
            "velmo-render: error: nothing to write: give -o FILE, -n, --plot FILE.svg or --info "
            "(velmo-render --help lists the options)\n");
}

#ifdef VELMO_README
// The README lists the options as the table names them, in its order, so they cannot drift.
TEST(Options, TheReadmeListsEveryOptionOfTheTable) {
  const std::string readme = read_file(VELMO_README);
  const std::string begin = "<!-- options:", end = "<!-- end of options -->";
  const size_t from = readme.find(begin), to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::vector<std::string> listed;
  for (const std::string& line : lines_of(readme.substr(from, to - from))) {
    if (line.rfind("- `", 0) == 0)
      listed.push_back(line.substr(3, line.find('`', 3) - 3));
  }
  EXPECT_EQ(listed, option_names());
}

// The README's items for -t, -b and the sources name every word of the tables they come from,
// so a container, an encoding or a source form added to a table shows here until the README
// says it too.
TEST(Options, TheReadmeNamesEveryTypeEncodingAndSourceFormOfTheTables) {
  const std::string readme = read_file(VELMO_README);
  const auto item = [&](const std::string& start) {  // a list item, up to the next one
    const size_t from = readme.find("\n- `" + start);
    if (from == std::string::npos) {
      return std::string();
    }
    return readme.substr(from, readme.find("\n- `", from + 1) - from);
  };
  const struct {
    std::string item;
    std::vector<std::string> words;
  } rows[] = {
      {"-t, --type", container_words()},
      {"-b, --bits", encoding_words()},
      {"--in2 SRC", {}},
  };
  for (const auto& r : rows) {
    const std::string text = item(r.item);
    ASSERT_FALSE(text.empty()) << r.item;
    std::vector<std::string> words = r.words;
    if (words.empty()) {
      // The forms that start with a word of their own: ramp:HZ[:START], ..., f32:FILE, none.
      for (const std::string& syntax : source_form_syntaxes()) {
        if (syntax[0] >= 'a' && syntax[0] <= 'z') {
          words.push_back(syntax);
        }
      }
      ASSERT_GE(words.size(), 5u);
    }
    for (const std::string& w : words) {
      EXPECT_NE(text.find("`" + w + "`"), std::string::npos) << r.item << " does not name " << w;
    }
  }
}

// The README's table of exit statuses is the one the help prints, row for row, so a status
// added, renumbered or reworded in the code shows here.
TEST(Options, TheReadmeTablesEveryExitStatus) {
  const std::string readme = read_file(VELMO_README);
  const std::string heading = "| status | meaning |\n|---|---|\n";
  const size_t from = readme.find(heading);
  ASSERT_NE(from, std::string::npos);
  std::vector<std::string> tabled, expected;
  for (const std::string& line : lines_of(readme.substr(from + heading.size()))) {
    if (line.rfind("| ", 0) != 0)
      break;
    tabled.push_back(line);
  }
  for (exit_status_row e : exit_status_rows()) {
    std::replace(e.meaning.begin(), e.meaning.end(), '^', ' ');
    expected.push_back("| " + e.status + " | " + e.meaning + " |");
  }
  EXPECT_EQ(tabled, expected);
}
#endif

}  // namespace

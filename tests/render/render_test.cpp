// velmo-render run in-process, with the module loaded as the program loads it: renderings
// equal the core renderers, timed messages land on the stated block, the class description,
// every bad input's message and exit status, and WAV files that read back unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "files.h"
#include "inputs/wav_reader.h"
#include "reference.h"
#include "render_support.h"
#include "signals.h"
#include "velmo_render.h"

namespace {

TEST(VelmoRender, EachConnectionPatternEqualsTheCoreRenderers) {
  std::mt19937 rng(11);
  // With blocks of 37 frames this makes 27 full blocks, 999 frames, and a last block of a single
  // frame.
  const size_t n = 1000;  // not a multiple of the block size: the last block is short
  const std::string files[3] = {"pattern_in0.f64", "pattern_in1.f64", "pattern_in2.f64"};
  std::vector<double> signals[3];
  for (int i = 0; i < 3; ++i) {
    signals[i] = random_signal(rng, n);
    // The same doubles go to the file for the program and stay in memory for the reference
    // renderer, so both sides start from identical input.
    write_doubles(files[i], signals[i]);
  }
  // Bit i of the pattern says whether inlet i gets its file: pattern 5, binary 101, connects
  // inlets 0 and 2 and gives inlet 1 "none".
  for (int pattern = 0; pattern < 8; ++pattern) {
    std::vector<std::string> args = {
        "0.2",   "0.7",     "@hi", "3",        "@lo",  "-1", "--float",
        "0=1.3", "--block", "37",  "--frames", "1000", "-o", "pattern_out.f64"};
    const std::string in_options[3] = {"--in0", "--in1", "--in2"};
    for (int i = 0; i < 3; ++i) {
      args.push_back(in_options[i]);
      args.push_back((pattern >> i) & 1 ? files[i] : "none");
    }
    const result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> got = read_doubles("pattern_out.f64");
    ASSERT_EQ(got.size(), n);

    // The state is filled by position with the same numbers as the arguments above: the float for
    // inlet 0, the two points, hi and lo, then the three connection flags. A number changed in one
    // place has to change in the other.
    shaper_state s{1.3, 0.2, 0.7, 3.0, -1.0, pattern & 1, (pattern >> 1) & 1, (pattern >> 2) & 1};
    std::vector<double> want(n);
    // The renderer is selected by the connections of the two points; that of inlet 0 reaches it
    // through the state alone. All three signals are passed whatever the pattern, so the flags
    // decide which are used. The reference runs over the 1000 frames in one call while the program
    // is told to use blocks of 37, so equal results also show that the cuts between blocks leave
    // no trace.
    reference_renderer(select_renderer(s.point1_connected, s.point2_connected))(
        &s, signals[0].data(), signals[1].data(), signals[2].data(), want.data(),
        static_cast<int32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      ASSERT_SAME_DOUBLE(got[i], want[i]) << "pattern " << pattern << " frame " << i;
    }
  }
}

// The values are chosen so that a message lost or early shows. Phase 0.125 is halfway up to Point
// 1 at 0.25, which gives 0.5 with a maximum of 1. Phase 0.625 lies between the points, where the
// output is the maximum, 4. The attribute alone would give 2 and the float alone 1, so 4.0 from
// frame 128 needs both.
TEST(VelmoRender, FloatsAndAttributesTakeEffectFromTheFirstBlockAtOrAfterTheirFrame) {
  const result r =
      run({"0.25", "0.75", "--in0", "none", "--float", "0=0.125", "--attr", "hi=4@100", "--float",
           "0=0.625@100", "--block", "64", "--frames", "256", "-o", "timed.f64"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<double> got = read_doubles("timed.f64");
  ASSERT_EQ(got.size(), 256u);
  // Frame 100 lies inside the second block, so the messages wait for the block at 128.
  for (size_t i = 0; i < 128; ++i)
    ASSERT_SAME_DOUBLE(got[i], 0.5) << i;
  for (size_t i = 128; i < 256; ++i)
    ASSERT_SAME_DOUBLE(got[i], 4.0) << i;
}

TEST(VelmoRender, MessagesAtOneBlockAreDeliveredInTheOrderGiven) {
  // Point 2 is clamped against the Point 1 of the moment: 0.2 then 0.3 then 0.8 at inlet 1
  // leaves Point 2 at 0.3; sent the other way round it would be 0.8.
  const result r = run({"--in0", "const:0.5", "--float", "1=0.2", "--float", "2=0.3", "--float",
                        "1=0.4", "--frames", "1", "-o", "order.f64"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Phase 0.5 with Point 1 0.4 and Point 2 0.3: past Point 1, on the fall from 0.3.
  const double fall = (1.0 - ((0.5 - 0.3) / (1.0 - 0.3))) * 1.0 + 0.0;
  // The fall is 1 - 0.2 / 0.7, about 0.714. With Point 2 at 0.4 instead it would be 1 - 0.1 / 0.6,
  // about 0.833, so this one sample tells the two apart. at() throws on an empty output instead of
  // reading past its end.
  EXPECT_SAME_DOUBLE(read_doubles("order.f64").at(0), fall);
}

TEST(VelmoRender, InfoDescribesTheRegisteredClass) {
  const result r = run({"0.1", "@lo", "-2", "--info"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each text is looked for anywhere in the output, so their order is not tested. The value -2
  // shows that the @lo argument reached the described instance, while hi, not given, shows its
  // default of 1.
  for (const char* line :
       {"class \"velmo~\" in \"box\"\n", "messages: \"dsp64\" \"float\" \"assist\"\n",
        "  \"hi\" (float64) label \"Maximum Value\" value 1\n",
        "  \"lo\" (float64) label \"Minimum Value\" value -2\n", "  0 \"(signal) Input\"\n",
        "  1 \"(signal/float) Point 1\"\n", "  2 \"(signal/float) Point 2\"\n",
        "outlet:\n  0 \"(signal) Output\"\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
  }
}

// A mono 32-bit float WAV of `frames` zero samples at `rate`.
std::string float_wav(uint32_t rate, uint32_t frames) {
  // Writes a number as four bytes, lowest first, as WAV headers want them: 44100, hex AC44,
  // becomes 44 AC 00 00. The shift binds tighter than the &, so each byte is shifted down and then
  // masked.
  auto u32 = [](uint32_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
  };
  // The RIFF size counts what follows its own field, 36 bytes of header and 4 per sample: 100
  // frames give 436 in a file of 444 bytes. The short strings are given their length because they
  // hold zero bytes, at which a plain literal would end.
  return "RIFF" + u32(36 + 4 * frames) + "WAVEfmt " + u32(16) + std::string("\x03\0\x01\0", 4) +
         u32(rate) + u32(rate * 4) + std::string("\x04\0\x20\0", 4) + "data" + u32(4 * frames) +
         std::string(4 * frames, '\0');
}

TEST(VelmoRender, BadInputsFailWithOneLineNamingTheArgumentAndChangeNoFile) {
  write_bytes("empty.f64", "");
  // Five bytes are less than one 8-byte double.
  write_bytes("ragged.f64", "12345");
  write_bytes("notes.txt", "0.5\n");
  write_doubles("short.f64", std::vector<double>(10, 0.5));
  // A stereo 16-bit PCM WAV with one frame.
  write_bytes("stereo.wav", std::string("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x80\xbb\0\0"
                                        "\0\xee\x02\0\x04\0\x10\0data\x04\0\0\0\0\0\0\0",
                                        48));
  write_bytes("rate44.wav", float_wav(44100, 100));
  // Folders named like sources, so that the extension alone would take them for files.
  std::filesystem::create_directories("folder.f64");
  std::filesystem::create_directories("folder.wav");
  write_bytes("rate48.wav", float_wav(48000, 100));
  // One refused command line: its arguments without the outputs, which the loop appends, and a
  // text that the error must contain somewhere.
  struct row {
    std::vector<std::string> args;
    const char* message;
    const char* only = nullptr;  // the one output this row applies to
  };
  // Some rows rest on arithmetic. 1000 frames at 8000 Hz last 0.125 s, so a window up to 0.25 s
  // ends too late. 4611686018427387904 is 2 to the 62nd, and at 8 bytes a sample its size would be
  // 2 to the 65th, past 64 bits. The 1e300 rate is kept to .f64 output because a WAV header could
  // not state that rate at all.
  const row rows[] = {
      {{"--bogus"}, "--bogus"},
      {{"--in0", "ramp:x"}, "--in0 ramp:x"},
      {{"--in0", "ramp"}, "--in0 ramp: expected ramp:HZ[:START]"},
      {{"--in1", "sine:1:2"}, "--in1 sine:1:2"},
      {{"--in2", "const:"}, "--in2 const:"},
      {{"--float", "3=0.5"}, "--float 3=0.5: inlet '3'"},
      {{"--float", "-1=0.5"}, "--float -1=0.5: inlet '-1'"},
      {{"--float", "1=abc"}, "--float 1=abc: value 'abc'"},
      {{"--float", "1=0x10"}, "--float 1=0x10: value '0x10'"},
      {{"--float", "1=0.5@-3"}, "--float 1=0.5@-3: frame '-3'"},
      {{"--float", "0.5"}, "--float 0.5: expected INLET=VALUE[@FRAME|@Ss]"},
      {{"--attr", "mid=1"}, "--attr mid=1: unknown attribute 'mid'"},
      {{"--rate", "0"}, "--rate 0"},
      {{"--rate", "-48000"}, "--rate -48000"},
      {{"--rate", "nan"}, "--rate nan"},
      {{"--block", "0"}, "--block 0"},
      {{"--block", "many"}, "--block many"},
      {{"--frames", "-1"}, "--frames -1"},
      {{"--seconds", "inf"}, "--seconds inf"},
      {{"--in1", "missing.wav"}, "--in1 missing.wav: cannot open"},
      {{"--in1", "empty.f64"}, "--in1 empty.f64: holds no samples"},
      {{"--in1", "ragged.f64"}, "--in1 ragged.f64: size is not a whole number"},
      {{"--in1", "notes.txt"},
       "--in1 notes.txt: not a source: use ramp:HZ[:START], sine:HZ:CENTER:DEPTH, const:V, "
       "none, a .wav or .f64 file, or - for standard input"},
      {{"--in1", "saw:1"}, "--in1 saw:1: not a source: use ramp:HZ[:START]"},
      {{"--in1", "folder.f64", "--frames", "10"}, "--in1 folder.f64: is a folder, not a file"},
      {{"--in1", "folder.wav"}, "--in1 folder.wav: is a folder, not a file"},
      {{"--in1", "stereo.wav"}, "--in1 stereo.wav: has 2 channels"},
      {{"--in1", "short.f64", "--frames", "11"}, "--in1 short.f64: has 10 samples"},
      {{"--module", "no-such-module.qext64"}, "--module no-such-module.qext64"},
      // Empty values are refused, not taken as absent.
      {{"--frames", ""}, "--frames: empty value"},
      {{"--seconds="}, "--seconds: empty value"},
      {{"--in1", ""}, "--in1: empty value"},
      {{"--rate="}, "--rate: empty value"},
      {{"--module", ""}, "--module: empty value"},
      {{"--plot-window", ""}, "--plot-window: empty value"},
      {{"--plot-window="}, "--plot-window: empty value"},
      // A plot window is two times in seconds within the rendering, the first before the second.
      {{"--plot-window", "0.5"}, "--plot-window 0.5: expected A:B"},
      {{"--plot-window", "0.5:0.5"}, "--plot-window 0.5:0.5: expected A:B"},
      {{"--plot-window", "0.6:0.5"}, "--plot-window 0.6:0.5: expected A:B"},
      {{"--plot-window", "-0.5:0.5"}, "--plot-window -0.5:0.5: expected A:B"},
      {{"--plot-window", "0:1x"}, "--plot-window 0:1x: expected A:B"},
      {{"--plot-window", "0:1.5"},
       "--plot-window 0:1.5: ends after the rendering, 48000 frames at 48000 Hz (1 s)"},
      {{"--plot-window", "0:0.25", "--frames", "1000", "--rate", "8000"},
       "--plot-window 0:0.25: ends after the rendering, 1000 frames at 8000 Hz (0.125 s)"},
      // Lengths and rates beyond what 64 bits count or the output holds.
      {{"--rate", "1e300"},
       "--rate 1e300: one second, the default length, is more frames",
       "out.f64"},
      {{"--seconds", "1e300"}, "--seconds 1e300: at 48000 Hz that is more frames than 64 bits"},
      {{"--frames", "4611686018427387904"}, "frames are more than the format holds"},
      // The input's rate.
      {{"--in0", "rate44.wav", "--in1", "rate48.wav"},
       "--in0 rate44.wav at 44100 Hz and --in1 rate48.wav at 48000 Hz: inputs at different rates"},
      {{"--rate", "48000", "--in2", "rate44.wav"},
       "--rate 48000 differs from --in2 rate44.wav at 44100 Hz"},
  };
  // Each refused run meets an old output and an old plot, which stay as they were, and leaves
  // nothing else behind.
  const std::string folder = fresh_folder("refused");
  // Every row runs against both output types unless it names one, so a refusal must not depend on
  // the format asked for.
  for (const row& r : rows) {
    for (const char* output : {"out.wav", "out.f64"}) {
      if (r.only != nullptr && std::string(r.only) != output)
        continue;
      write_bytes(folder + "/" + output, "old output");
      write_bytes(folder + "/out.svg", "old plot");
      // Taken after the old files are written and before the run, so the comparison below catches
      // a changed file, a removed one and a stray temporary one alike. The captured output of
      // run() goes to the working directory and does not disturb it.
      const auto before = snapshot(folder);
      std::vector<std::string> args = r.args;
      args.insert(args.end(), {"-o", folder + "/" + output, "--plot", folder + "/out.svg"});
      const result got = run(args);
      // Rows such as "--seconds=" are a single argument, so the second is read only when there is
      // one.
      const std::string where = r.args[0] + " " + (r.args.size() > 1 ? r.args[1] : "");
      EXPECT_EQ(got.status, 2) << where;  // every refused request, the module's included
      EXPECT_NE(got.err.find(r.message), std::string::npos) << where << ": " << got.err;
      // The first newline has to be the last character, which allows one line and requires its
      // end. An empty text would pass, as npos equals a size of 0 minus 1, but then the search
      // above has already failed.
      EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << where << ": not one line: " << got.err;
      EXPECT_EQ(snapshot(folder), before) << where;
    }
  }
  // WAV output: a rate the header cannot state, a length its sizes cannot.
  const row wav_rows[] = {
      {{"--rate", "5e9"},
       "--rate 5e9: a WAV file with 32-bit samples states a whole number of "
       "Hz from 1 to 1073741823"},
      {{"--rate", "0.1"}, "--rate 0.1: a WAV file with 32-bit samples"},
      {{"--rate", "44100.5"}, "--rate 44100.5: a WAV file"},
      {{"--rate", "600000000", "--f64"},
       "with 64-bit samples states a whole number of Hz from 1 "
       "to 536870911"},
      {{"--frames", "1073741812"},
       "1073741812 frames are more than the format holds (at most "
       "1073741811); use .f64"},
  };
  // The limits follow from 32-bit header fields. The bytes per second have to fit, so 4294967295 /
  // 4 gives 1073741823 Hz for 32-bit samples and / 8 gives 536870911 for 64-bit ones. The refused
  // 1073741812 frames take 4294967248 bytes, which leaves 47 below the 32-bit maximum for the rest
  // of the file; one frame fewer leaves 51. Every row here has two arguments, so args[1] can be
  // used without a check.
  for (const row& r : wav_rows) {
    write_bytes(folder + "/out.wav", "old output");
    const auto before = snapshot(folder);
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"-o", folder + "/out.wav"});
    const result got = run(args);
    EXPECT_EQ(got.status, 2) << r.args[1];
    EXPECT_NE(got.err.find(r.message), std::string::npos) << r.args[1] << ": " << got.err;
    EXPECT_EQ(snapshot(folder), before) << r.args[1];
  }
  // Malformed WAV inputs are refused, whatever the words: a chunk size that would wrap a 32-bit
  // walk, a format chunk shorter than its fields, a rate of 0, no RIFF header.
  auto u32 = [](uint32_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
  };
  std::string zero_rate = float_wav(48000, 4);
  // Offset 24 is the sample rate and 28 the bytes per second that follow from it; both become 0,
  // so the two fields still agree.
  zero_rate.replace(24, 8, u32(0) + u32(0));
  // The size in junk.wav is 2 to the 32nd less 8: adding the chunk's 8-byte header in 32 bits
  // gives 0, and a walk that did so would stay on the same chunk for ever. The format chunk of
  // short_fmt.wav ends after the rate, before the bits per sample.
  const std::pair<const char*, std::string> malformed[] = {
      {"junk.wav", "RIFF" + u32(56) + "WAVEJUNK" + u32(0xFFFFFFF8) + std::string(44, '\0')},
      {"short_fmt.wav", "RIFF" + u32(24) + "WAVEfmt " + u32(8) + std::string("\x03\0\x01\0", 4) +
                            u32(48000) + "data" + u32(0)},
      {"zero_rate.wav", zero_rate},
      {"not_riff.wav", std::string(64, 'x')},
  };
  for (const auto& [name, bytes] : malformed) {
    write_bytes(folder + "/" + name, bytes);
    write_bytes(folder + "/out.f64", "old output");
    const auto before = snapshot(folder);
    const result got = run({"--in1", folder + "/" + name, "-o", folder + "/out.f64"});
    EXPECT_EQ(got.status, 2) << name;
    // rfind with position 0 matches at the start or not at all, so this asks for the program's
    // prefix and the argument's name and leaves the reason open.
    EXPECT_EQ(got.err.rfind("velmo-render: error: --in1 " + folder + "/" + name + ": ", 0), 0u)
        << got.err;
    EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
    EXPECT_EQ(snapshot(folder), before) << name;
  }
  for (const char* option : {"-o", "--plot"}) {
    const result got = run({option, ""});
    EXPECT_EQ(got.status, 2) << option;
    // The whole text is compared, so nothing may be printed besides this line.
    EXPECT_EQ(got.err, std::string("velmo-render: error: ") + option + ": empty value\n");
  }
  const result f64_raw = run({"--f64", "-o", "bad.f64"});
  EXPECT_EQ(f64_raw.status, 2);
  EXPECT_EQ(f64_raw.err,
            "velmo-render: error: --f64: applies to WAV, RF64, FLAC or AIFF output only, not -o "
            "bad.f64\n");
  // The refusal has to come before the output is opened, or an empty bad.f64 would be left behind.
  EXPECT_FALSE(exists("bad.f64"));
  const result bad_output = run({"-o", "out.mp3"});
  EXPECT_NE(bad_output.status, 0);
  EXPECT_NE(bad_output.err.find("-o out.mp3: unsupported output type"), std::string::npos);
  const result unplotted = run({"--plot-window", "0:0.5", "-o", "unplotted.f64"});
  EXPECT_EQ(unplotted.status, 2);
  EXPECT_EQ(unplotted.err,
            "velmo-render: error: --plot-window 0:0.5: applies to --plot, not given\n");
  EXPECT_FALSE(exists("unplotted.f64"));
  for (const char* file : {"-o", "--plot"}) {
    // The second character tells the options apart, 'o' in "-o" and '-' in "--plot", and picks an
    // extension that suits the option, so that the type is not what gets refused.
    const std::string target = std::string("info") + (file[1] == 'o' ? ".f64" : ".svg");
    const result info = run({"--info", file, target});
    EXPECT_EQ(info.status, 2) << file;
    EXPECT_EQ(info.err, "velmo-render: error: --info renders nothing: " + std::string(file) + " " +
                            target + " would not be written\n");
    // The description must not be printed before the request is refused.
    EXPECT_EQ(info.out, "");
  }
  const result nothing = run({"0.5"});
  EXPECT_NE(nothing.status, 0);
  EXPECT_NE(nothing.err.find("nothing to write"), std::string::npos);
}

TEST(VelmoRender, WavWrittenAndReadBackIsIdentical) {
  const std::vector<std::string> patch = {"0.3",      "0.6",      "@hi",   "0.9",
                                          "--in0",    "ramp:440", "--in1", "sine:3:0.3:0.2",
                                          "--frames", "4801"};
  // Copies the patch for each run, so the three renderings differ in nothing but their output
  // options.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = patch;
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  };
  ASSERT_EQ(with({"-o", "roundtrip.f64"}).status, 0);
  ASSERT_EQ(with({"-o", "roundtrip64.wav", "--f64"}).status, 0);
  ASSERT_EQ(with({"-o", "roundtrip32.wav"}).status, 0);
  const std::vector<double> raw = read_doubles("roundtrip.f64");
  const std::vector<double> wide = read_doubles("roundtrip64.wav");
  const std::vector<double> narrow = read_doubles("roundtrip32.wav");
  ASSERT_EQ(raw.size(), 4801u);
  ASSERT_EQ(wide.size(), raw.size());
  ASSERT_EQ(narrow.size(), raw.size());
  // 64-bit samples have to come back exactly. 32-bit ones lose precision once, on writing, so they
  // are compared with the raw value rounded to float and widened again.
  for (size_t i = 0; i < raw.size(); ++i) {
    ASSERT_SAME_DOUBLE(wide[i], raw[i]) << i;
    ASSERT_SAME_DOUBLE(narrow[i], static_cast<double>(static_cast<float>(raw[i]))) << i;
  }
  // A written WAV used as an input gives back the same rendering as the raw file.
  ASSERT_EQ(run({"0.3", "0.6", "--in0", "roundtrip64.wav", "-o", "again_wav.f64"}).status, 0);
  // The 64-bit WAV is the one fed back, as its samples equal the raw ones; the 32-bit file would
  // bring its rounding into the comparison.
  ASSERT_EQ(run({"0.3", "0.6", "--in0", "roundtrip.f64", "-o", "again_raw.f64"}).status, 0);
  const std::vector<double> a = read_doubles("again_wav.f64"), b = read_doubles("again_raw.f64");
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_SAME_DOUBLE(a[i], b[i]) << i;
}

// A pipe holding `bytes`, its writing end closed, named as /dev/fd/N.
std::string pipe_holding(const std::string& bytes) {
  // The bytes are all written before anything reads them, so they have to fit in the pipe's own
  // buffer or the write would block for good. The callers here send at most 4004 bytes.
  int ends[2];
  if (pipe(ends) != 0)
    return "";
  const bool whole =
      write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // The reader sees the end of the stream only once no writing end is open, so without this close
  // the run would wait for more.
  close(ends[1]);
  // The reading end stays open because the path names that descriptor in this process, where run()
  // also works. What is read from a pipe is gone, so one path serves one run. An empty string
  // reports failure.
  return whole ? "/dev/fd/" + std::to_string(ends[0]) : "";
}

// A type prefix reads a file or stream as it says whatever its name and first bytes: float32
// samples render as their doubles would, and a prefix goes past the RIFF test of a stream.
TEST(VelmoRender, TypedSourcesReadAsTheirPrefixSays) {
  // Values where a float and its double could part ways: a negative zero, both infinities, a NaN,
  // a number below float's normal range and one near its top.
  std::vector<float> floats = {0.1f,
                               -0.0f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               1e-40f,
                               3.4e38f,
                               -1.5f};
  // Fills up to 1001 samples with a ramp from -0.05 to about 1.017, a little past both ends of the
  // range from 0 to 1.
  for (int i = 0; floats.size() < 1001; ++i)
    floats.push_back(static_cast<float>(i % 97) / 90.0f - 0.05f);
  const std::string float_bytes(reinterpret_cast<const char*>(floats.data()),
                                floats.size() * sizeof(float));
  write_bytes("typed.raw", float_bytes);
  // Widening a float to double is exact for finite values, so both files state the same signal.
  const std::vector<double> doubles(floats.begin(), floats.end());
  write_doubles("typed.f64", doubles);
  write_doubles("typed-doubles.raw", doubles);
  ASSERT_EQ(run({"0.3", "0.6", "--in1", "typed.f64", "-o", "typed-expected.f64"}).status, 0);
  // Writes a WAV under a name that does not say so, for the wav: prefix to read further down.
  ASSERT_EQ(run({"0.3", "0.6", "--in1", "typed.f64", "-t", "wav", "-o", "typed-wav.dat"}).status,
            0);
  const std::string expected = read_file("typed-expected.f64");
  // read_file gives an empty string for a missing file, so without this check two missing outputs
  // would compare equal.
  ASSERT_EQ(expected.size(), doubles.size() * sizeof(double));
  const std::vector<std::vector<std::string>> sources = {
      {"--in1", "f32:typed.raw"},
      {"--in1", "f64:typed-doubles.raw"},
      {"--in1", "f32:" + pipe_holding(float_bytes)},
  };
  for (const std::vector<std::string>& source : sources) {
    std::vector<std::string> args = {"0.3", "0.6", "-o", "typed-got.f64"};
    args.insert(args.end(), source.begin(), source.end());
    const result got = run(args);
    ASSERT_EQ(got.status, 0) << source[1] << ": " << got.err;
    // Compared as bytes, so that a NaN in the output matches itself. The test is on a bool so that
    // a failure names the source and does not print 8008 bytes.
    EXPECT_TRUE(read_file("typed-got.f64") == expected) << source[1];
  }
  // A WAV file by any name, and doubles that start as "RIFF" would.
  ASSERT_EQ(run({"0.3", "0.6", "--in1", "wav:typed-wav.dat", "-o", "typed-got.f64"}).status, 0);
  // The same bytes under a .wav name serve as the reference for the prefix. Overwriting is allowed
  // because a copy left by an earlier run would otherwise make copy_file throw.
  std::filesystem::copy_file("typed-wav.dat", "typed-wav.wav",
                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(run({"0.3", "0.6", "--in1", "typed-wav.wav", "-o", "typed-told.f64"}).status, 0);
  EXPECT_TRUE(read_file("typed-got.f64") == read_file("typed-told.f64"));
  // 24 bytes, which read as three doubles or as the start of a WAV header with nothing usable
  // after it.
  const std::string riff_doubles = std::string("RIFF\x24\0\0\0WAVE", 12) + std::string(12, '\0');
  // Without a prefix the stream is judged by its first bytes and refused as a WAV. The run after
  // it gets a pipe of its own, since this one may already have been read from.
  EXPECT_EQ(run({"--in1", pipe_holding(riff_doubles), "-n"}).status, 2);
  const result raw = run({"--in1", "f64:" + pipe_holding(riff_doubles), "-o", "typed-riff.f64"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(read_file("typed-riff.f64").size(), riff_doubles.size());
  // A float32 file that ends inside a sample is refused by its own unit.
  write_bytes("typed-ragged.raw", float_bytes.substr(0, 6));
  // Six bytes are one float and a half. The message has to speak of 4-byte floats, not of the
  // 8-byte samples of a .f64 file.
  EXPECT_EQ(run({"--in1", "f32:typed-ragged.raw", "-n"}).err,
            "velmo-render: error: --in1 f32:typed-ragged.raw: size is not a whole number of "
            "4-byte floats\n");
}

TEST(VelmoRender, PcmWavInputsAreScaledToFullRange) {
  // 16-bit PCM mono: 16384, -32768, 32767.
  write_bytes("pcm16.wav",
              std::string("RIFF\x2a\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\xbb\0\0"
                          "\0\x77\x01\0\x02\0\x10\0data\x06\0\0\0\x00\x40\x00\x80\xff\x7f",
                          50));
  const std::vector<double> v = read_doubles("pcm16.wav");
  ASSERT_EQ(v.size(), 3u);
  // The divisor is 32768 for both signs: 16384 gives 0.5 and -32768 gives exactly -1, while the
  // largest sample, 32767, stays just short of 1.
  EXPECT_SAME_DOUBLE(v[0], 0.5);
  EXPECT_SAME_DOUBLE(v[1], -1.0);
  EXPECT_SAME_DOUBLE(v[2], 32767.0 / 32768.0);
}

TEST(VelmoRender, ZeroFramesWriteAnEmptyOutputAndPlot) {
  const result r = run({"--frames", "0", "-o", "empty_out.f64", "--plot", "empty_out.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Opened by hand because read_file returns an empty string both for an empty file and for a
  // missing one. Here the file has to exist and its first read has to meet the end.
  std::FILE* f = open_file("empty_out.f64", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
  // For the plot its presence alone is checked, not what is drawn when there are no samples.
  EXPECT_TRUE(exists("empty_out.svg"));
}

}  // namespace

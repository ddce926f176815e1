// velmo-render's user-facing features: a WAV stream on standard output, PCM samples rounded and
// clipped, CSV inlet columns, the summary line, its levels and --quiet, and times in seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"
#include "formats/containers.h"
#include "outputs/summary.h"
#include "render_support.h"

namespace {

// Samples of a PCM WAV as stored integers (16- or 24-bit, little-endian, in the data chunk that
// ends a 44-byte header; an odd chunk's pad byte after it is no sample).
std::vector<int32_t> pcm_samples(const std::string& wav, int bytes) {
  std::vector<int32_t> v;
  size_t end = 44;
  for (int k = 0; k < 4; ++k)
    end += size_t{static_cast<unsigned char>(wav.at(40 + size_t(k)))} << (8 * k);
  for (size_t at = 44; at + static_cast<size_t>(bytes) <= end; at += bytes) {
    uint32_t raw = 0;
    for (int k = 0; k < bytes; ++k)
      raw |= static_cast<uint32_t>(static_cast<unsigned char>(wav[at + k])) << (8 * k);
    const uint32_t sign = 1u << (8 * bytes - 1);
    v.push_back(static_cast<int32_t>(static_cast<int64_t>(raw ^ sign) - int64_t{sign}));
  }
  return v;
}

TEST(Features, StandardOutputCarriesTheSameWavAsAFile) {
  const std::vector<std::string> patch = {"0.3", "0.6", "--in0", "ramp:440", "--frames", "1000"};
  for (const std::string& bits : encoding_words()) {
    std::vector<std::string> to_file = patch, to_stdout = patch;
    to_file.insert(to_file.end(), {"--bits", bits, "-o", "stream_file.wav"});
    to_stdout.insert(to_stdout.end(), {"--bits", bits, "-o", "-"});
    const result file = run(to_file), piped = run(to_stdout);
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(file.out, "") << bits;  // standard output holds nothing else
    EXPECT_EQ(piped.out, read_file("stream_file.wav")) << bits;
    EXPECT_NE(piped.err.find("; wrote standard output"), std::string::npos) << piped.err;
  }
}

TEST(Features, PcmRoundsToNearestAndClipsAtFullScale) {
  // With Point 1 and Point 2 at 1, lo -1 and hi 1, the output is 2 phase - 1, exactly.
  const double tiny = std::ldexp(1.0, -17);
  write_doubles("pcm_phase.f64", {0.0, 1.0, 0.5, 0.75, 0.5 + tiny, 0.5 + 3 * tiny, 0.25});
  const std::vector<double> want = {
      -1.0, 1.0, 0.0, 0.5, std::ldexp(1.0, -16), 3 * std::ldexp(1.0, -16), -0.5};
  const std::vector<std::string> patch = {"1",   "1", "@lo",   "-1",
                                          "@hi", "1", "--in0", "pcm_phase.f64"};
  std::vector<std::string> raw = patch;
  raw.insert(raw.end(), {"-o", "pcm.f64"});
  ASSERT_EQ(run(raw).status, 0);
  const std::vector<double> got = read_doubles("pcm.f64");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_SAME_DOUBLE(want[i], got[i]) << i;
  struct row {
    const char* bits;
    int bytes;
    std::vector<int32_t> samples;  // 1.0 is written as the largest sample; 2^-16 ties to even
  };
  const row rows[] = {
      {"16", 2, {-32768, 32767, 0, 16384, 0, 2, -16384}},
      {"24", 3, {-8388608, 8388607, 0, 4194304, 128, 384, -4194304}},
  };
  for (const row& r : rows) {
    std::vector<std::string> args = patch;
    args.insert(args.end(), {"--bits", r.bits, "-o", "pcm.wav"});
    const result out = run(args);
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(pcm_samples(read_file("pcm.wav"), r.bytes), r.samples) << r.bits;
    // Full scale itself is no clipping.
    EXPECT_NE(out.err.find("; 0 clipped"), std::string::npos) << out.err;
    // The program's own reader gives back the stored integers over full scale.
    const std::vector<double> back = read_doubles("pcm.wav");
    ASSERT_EQ(back.size(), r.samples.size());
    for (size_t i = 0; i < back.size(); ++i)
      EXPECT_SAME_DOUBLE(r.samples[i] / (r.bytes == 2 ? 32768.0 : 8388608.0), back[i]);
  }
  // Far beyond full scale on both sides is clipped; NaN (written as 0) is counted as NaN only,
  // and a sample just below full scale that rounds up to it is no clipping.
  const double below = 2.0 / 3.0 - std::ldexp(1.0, -20);  // an output of about 1 - 6e-6
  write_doubles("pcm_far.f64", {0.0, 1.0, 0.5, std::nan(""), below});
  const result beyond = run({"1", "1", "@lo", "-3", "@hi", "3", "--in0", "pcm_far.f64", "--bits",
                             "16", "-o", "beyond.wav"});
  ASSERT_EQ(beyond.status, 0) << beyond.err;
  EXPECT_EQ(pcm_samples(read_file("beyond.wav"), 2),
            (std::vector<int32_t>{-32768, 32767, 0, 0, 32767}));
  EXPECT_NE(beyond.err.find("; 1 NaN, 0 infinite; 2 clipped;"), std::string::npos) << beyond.err;
  // Float output clips nothing and says nothing about it.
  const result floating = run({"--frames", "10", "-o", "float.wav"});
  EXPECT_EQ(floating.err.find("clipped"), std::string::npos) << floating.err;
  // The refusal's whole line, with the table's words, is the options' refusal table's.
  const result bad = run({"--bits", "12", "-o", "bad.wav"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--bits 12: not one of "), std::string::npos);
}

// The in1 column of a CSV output, as written.
std::vector<std::string> in1_column(const std::string& csv) {
  std::vector<std::string> column;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int k = 0; k < 4; ++k) {  // frame, seconds, in0, in1
      std::getline(fields, field, ',');
    }
    column.push_back(field);
  }
  return column;
}

// Each generated form gives its samples from the first frame, a quarter cycle a frame here, so
// every sample is exact.
TEST(Features, EachGeneratedSourceGivesItsSamples) {
  struct row {
    const char* source;
    std::vector<std::string> samples;
  };
  const row rows[] = {
      {"ramp:12000", {"0", "0.25", "0.5", "0.75", "0"}},
      {"ramp:12000:0.5", {"0.5", "0.75", "0", "0.25", "0.5"}},
      {"ramp:-12000", {"0", "0.75", "0.5", "0.25", "0"}},
      {"sine:12000:0.5:0.25", {"0.5", "0.75", "0.5", "0.25", "0.5"}},
      {"const:-0.125", {"-0.125", "-0.125", "-0.125", "-0.125", "-0.125"}},
  };
  for (const row& r : rows) {
    const result out = run({"--in1", r.source, "--frames", "5", "-o", "generated.csv"});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(in1_column(read_file("generated.csv")), r.samples) << r.source;
  }
}

TEST(Features, CsvHasAColumnForEachConnectedInlet) {
  write_doubles("csv_in2.f64", {0.9, 0.8});
  const result r = run({"0.25", "0.75", "--in0", "const:0.5", "--in2", "csv_in2.f64", "--rate", "4",
                        "--frames", "2", "-o", "columns.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("columns.csv"),
            "frame,seconds,in0,in2,output\n0,0,0.5,0.9,1\n1,0.25,0.5,0.8,1\n");
  ASSERT_EQ(run({"--in0", "none", "--frames", "1", "-o", "bare.csv"}).status, 0);
  EXPECT_EQ(read_file("bare.csv"), "frame,seconds,output\n0,0,1\n");
  // -inf keeps its sign in const:, --float and --attr: Point 1 clamps to 0, so phase 0 is hi.
  ASSERT_EQ(
      run({"--in0", "none", "--in1", "const:-inf", "--frames", "1", "-o", "minus.csv"}).status, 0);
  EXPECT_EQ(read_file("minus.csv"), "frame,seconds,in1,output\n0,0,-inf,1\n");
  ASSERT_EQ(run({"--in0", "none", "--float", "1=-inf", "--attr", "hi=-inf", "--frames", "1", "-o",
                 "minus.csv"})
                .status,
            0);
  EXPECT_EQ(read_file("minus.csv"), "frame,seconds,output\n0,0,-inf\n");
  // Each number is the shortest that reads back to the same double: the output column equals
  // the raw doubles of the same rendering, and the seconds column frame / rate.
  const std::vector<std::string> patch = {"0.3",    "0.6",   "--in1",    "sine:3:0.3:0.2",
                                          "--rate", "44100", "--frames", "500"};
  std::vector<std::string> csv = patch, raw = patch;
  csv.insert(csv.end(), {"-o", "exact.csv"});
  raw.insert(raw.end(), {"-o", "exact.f64"});
  ASSERT_EQ(run(csv).status, 0);
  ASSERT_EQ(run(raw).status, 0);
  const std::vector<double> want = read_doubles("exact.f64");
  const std::string text = read_file("exact.csv");
  size_t at = text.find('\n') + 1, frame = 0;
  for (; at < text.size(); ++frame) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    const size_t second = line.find(',') + 1;
    const std::string seconds = line.substr(second, line.find(',', second) - second);
    const std::string output = line.substr(line.rfind(',') + 1);
    ASSERT_LT(frame, want.size());
    EXPECT_SAME_DOUBLE(std::strtod(seconds.c_str(), nullptr), double(frame) / 44100.0) << line;
    EXPECT_SAME_DOUBLE(std::strtod(output.c_str(), nullptr), want[frame]) << line;
    // One significant digit fewer does not read back.
    std::string digits = output.substr(0, output.find('e'));
    digits.erase(
        std::remove_if(digits.begin(), digits.end(), [](char c) { return c < '0' || c > '9'; }),
        digits.end());
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 1) {
      char shorter[40];
      std::snprintf(shorter, sizeof shorter, "%.*g", int(digits.size() - 1), want[frame]);
      EXPECT_FALSE(same_double(std::strtod(shorter, nullptr), want[frame])) << line;
    }
    at = end + 1;
  }
  EXPECT_EQ(frame, want.size());
}

TEST(Features, TheSummaryGivesTheLevelsAndQuietSilencesIt) {
  // Point 1 and Point 2 at 0: the output is 1 - phase.
  write_doubles("levels.f64", {0.5, 0.75, std::nan(""), 0.875});
  struct row {
    std::vector<std::string> args;
    const char* line;
  };
  const row rows[] = {
      {{"0", "0", "--in0", "levels.f64", "--rate", "8"},
       "velmo-render: 4 frames, 0.5 s at 8 Hz; min 0.125, max 0.5, peak -6.02 dBFS; 1 NaN, 0 "
       "infinite; wrote summary.f64\n"},
      // hi 0.5 and lo -1 on a ramp: the most negative sample, -0.8125, sets the peak.
      {{"0", "0", "@hi", "0.5", "@lo", "-1", "--in0", "ramp:1", "--rate", "8", "--frames", "8"},
       "velmo-render: 8 frames, 1 s at 8 Hz; min -0.8125, max 0.5, peak -1.80 dBFS; 0 NaN, 0 "
       "infinite; wrote summary.f64\n"},
      // Every number in plain decimals, however small or large: never 6.25e-05 or 2e+05.
      {{"0", "0", "--in0", "const:nan", "--frames", "3"},
       "velmo-render: 3 frames, 0.0000625 s at 48000 Hz; no finite sample; 3 NaN, 0 infinite; "
       "wrote summary.f64\n"},
      {{"0", "0", "--in0", "const:0.9999847412109375", "-r", "200000", "--frames", "10"},
       "velmo-render: 10 frames, 0.00005 s at 200000 Hz; min 0.0000152587890625, max "
       "0.0000152587890625, peak -96.33 dBFS; 0 NaN, 0 infinite; wrote summary.f64\n"},
      // Point 1 at 0 and Point 2 at 1 hold hi throughout.
      {{"0", "1", "--attr", "hi=-inf", "--in0", "const:0.5", "--frames", "2"},
       "velmo-render: 2 frames, 0.000041666666666666665 s at 48000 Hz; no finite sample; 0 NaN, 2 "
       "infinite; wrote summary.f64\n"},
      // --seconds rounds to the nearest frame: 1.5 frames are 2.
      {{"0", "0", "-r", "3", "--seconds", "0.5"},
       "velmo-render: 2 frames, 0.6666666666666666 s at 3 Hz; min 0.6666666666666667, max 1, peak "
       "0.00 dBFS; 0 NaN, 0 infinite; wrote summary.f64\n"},
      {{"0", "0", "--in0", "const:1", "--frames", "0"},
       "velmo-render: 0 frames, 0 s at 48000 Hz; no finite sample; 0 NaN, 0 infinite; wrote "
       "summary.f64\n"},
  };
  for (const row& r : rows) {
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"-o", "summary.f64"});
    const result got = run(args);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, r.line);
    args.push_back("--quiet");
    const result quiet = run(args);
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
  }
}

TEST(Features, TimesInSecondsNameTheFirstFrameAtOrAfterThem) {
  // 0.1 s at 48000 Hz is frame 4800, though 0.1 * 48000 rounds up past 4800 in doubles; with
  // blocks of one frame every frame starts a block.
  struct row {
    const char* rate;
    const char* seconds;
    const char* frame;
  };
  const row rows[] = {{"48000", "0.1", "4800"},
                      {"48000", "1.5", "72000"},
                      {"44100", "0.00001", "1"},
                      {"3", "0.5", "2"}};
  for (const row& r : rows) {
    const std::string frames = std::to_string(std::stoll(r.frame) + 3);
    auto render = [&](const std::string& when, const char* file) {
      return run({"0", "0", "--in0", "none", "--float", "0=0.25", "--float", "0=0.5@" + when,
                  "--rate", r.rate, "--block", "1", "--frames", frames, "--quiet", "-o", file});
    };
    ASSERT_EQ(render(std::string(r.seconds) + "s", "by_time.f64").status, 0) << r.seconds;
    ASSERT_EQ(render(r.frame, "by_frame.f64").status, 0);
    const std::vector<double> a = read_doubles("by_time.f64"), b = read_doubles("by_frame.f64");
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
      ASSERT_SAME_DOUBLE(b[i], a[i]) << r.seconds << " s, frame " << i;
    // The message changes the output exactly at the frame.
    const size_t at = static_cast<size_t>(std::stoll(r.frame));
    EXPECT_SAME_DOUBLE(0.75, a[at - 1]);
    EXPECT_SAME_DOUBLE(0.5, a[at]);
  }
  const result bad = run({"--float", "0=1@1.5x", "-o", "bad.f64"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("frame '1.5x' is not a whole number"), std::string::npos) << bad.err;
  const result negative = run({"--attr", "hi=1@-1s", "-o", "bad.f64"});
  EXPECT_NE(negative.err.find("time '-1s' is not a number of 0 or more seconds"), std::string::npos)
      << negative.err;
}

}  // namespace

namespace {

// The levels keep the first of equal extremes, so 0.0 and -0.0 come out in the order they
// occurred, also when they sit in different vector lanes (index 1 before index 8 below), in a
// tail, or in separate runs; NaN and infinities are counted and never taken as extremes.
TEST(LevelMeter, KeepsTheFirstOfEqualExtremesAndCountsTheRest) {
  const double z = 0.0, nz = -0.0;
  const struct {
    std::vector<std::vector<double>> runs;
    double minimum, maximum;
    int64_t nans, infinities;
  } rows[] = {
      {{{z, nz}}, z, z, 0, 0},
      {{{nz, z}}, nz, nz, 0, 0},
      {{{1.0, z, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, nz, 1.0}}, z, 1.0, 0, 0},
      {{{-1.0, nz, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, z, -1.0}}, -1.0, nz, 0, 0},
      {{{NAN, INFINITY, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, -INFINITY, nz, z}}, nz, 2.0, 1, 2},
      {{{z}, {nz}}, z, z, 0, 0},
      {{{NAN, -INFINITY}, {nz, 3.0}, {-5.0, z}}, -5.0, 3.0, 1, 1},
  };
  for (const auto& r : rows) {
    level_meter levels;
    for (const std::vector<double>& run : r.runs)
      levels.add(run.data(), static_cast<int32_t>(run.size()));
    ASSERT_TRUE(levels.any_finite());
    EXPECT_SAME_DOUBLE(levels.minimum(), r.minimum);
    EXPECT_SAME_DOUBLE(levels.maximum(), r.maximum);
    EXPECT_EQ(levels.nans(), r.nans);
    EXPECT_EQ(levels.infinities(), r.infinities);
  }
  level_meter none;
  const double nothing_finite[3] = {NAN, INFINITY, -INFINITY};
  none.add(nothing_finite, 3);
  EXPECT_FALSE(none.any_finite());
}

}  // namespace

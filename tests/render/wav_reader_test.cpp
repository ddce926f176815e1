// The WAV reader: every accepted format decoded to the bit, the same samples whatever the read
// sizes, every malformed file refused at open with one line naming it and its fault, and a file
// that shrinks after opening refused at read.
#include "inputs/wav_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "wav_fixtures.h"

namespace {

using namespace wav_fixture;

const char* const kShown = "as-typed.wav";

// Reads everything left, `step` frames at a time.
std::vector<double> read_all(wav_reader& r, size_t step) {
  std::vector<double> v;
  std::vector<double> buffer(step);
  std::string error;
  for (;;) {
    size_t got = 0;
    EXPECT_TRUE(r.read(buffer.data(), step, got, error)) << error;
    if (got == 0)
      return v;
    v.insert(v.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(got));
  }
}

TEST(WavReader, ReadsEveryAcceptedFormatToTheBit) {
  for (const good& g : good_files()) {
    SCOPED_TRACE(g.name);
    const std::string path = "good_" + g.name + ".wav";
    ASSERT_TRUE(write_file(path, g.bytes));
    wav_reader r;
    std::string error;
    ASSERT_TRUE(r.open(path, kShown, error)) << error;
    EXPECT_EQ(r.info().rate, g.rate);
    EXPECT_EQ(r.info().channels, 1);
    EXPECT_EQ(r.info().bits, g.bits);
    EXPECT_EQ(r.info().floating, g.floating);
    EXPECT_EQ(r.info().frames, g.samples.size());
    const std::vector<double> got = read_all(r, 64);
    ASSERT_EQ(got.size(), g.samples.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_SAME_DOUBLE(g.samples[i], got[i]) << "frame " << i;
  }
}

// A file read as standard input, after the bytes that told it a WAV stream, gives what it gives
// by name: the stream walk skips odd chunks with their padding bytes too.
TEST(WavReader, AStreamReadsAsTheSameFileByName) {
  for (const good& g : good_files()) {
    SCOPED_TRACE(g.name);
    // Its own name: ctest runs the other tests that write good_*.wav at the same time.
    const std::string path = "stream_" + g.name + ".wav";
    ASSERT_TRUE(write_file(path, g.bytes));
    std::FILE* stream = open_file(path, "rb");
    ASSERT_NE(stream, nullptr);
    std::string head(4, '\0');
    ASSERT_EQ(std::fread(head.data(), 1, head.size(), stream), head.size());
    wav_reader r;
    std::string error;
    ASSERT_TRUE(r.open("-", kShown, error, stream, head)) << error;
    EXPECT_TRUE(r.streamed());
    EXPECT_EQ(r.info().rate, g.rate);
    EXPECT_EQ(r.info().bits, g.bits);
    const std::vector<double> got = read_all(r, 64);
    ASSERT_EQ(got.size(), g.samples.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_SAME_DOUBLE(g.samples[i], got[i]) << "frame " << i;
  }
}

TEST(WavReader, ReadSizesDoNotChangeTheSamples) {
  // Longer than the reader's buffer, in a width that does not divide it evenly into frames
  // of every read size.
  std::mt19937 rng(5);
  std::string data;
  for (int i = 0; i < 3 * 10007; ++i)
    data += static_cast<char>(rng() & 0xFF);
  format f;
  f.bits = 24;
  ASSERT_TRUE(write_file("split.wav", wav(f, data)));
  std::vector<double> whole;
  for (size_t step : {size_t(10007), size_t(1), size_t(3), size_t(1000), size_t(4096)}) {
    SCOPED_TRACE(step);
    wav_reader r;
    std::string error;
    ASSERT_TRUE(r.open("split.wav", kShown, error)) << error;
    const std::vector<double> got = read_all(r, step);
    ASSERT_EQ(got.size(), 10007u);
    if (whole.empty()) {
      whole = got;
      continue;
    }
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_SAME_DOUBLE(whole[i], got[i]) << "frame " << i;
  }
}

TEST(WavReader, RefusesEveryMalformedFileWithOneLineNamingItAndTheFault) {
  for (const malformed& m : malformed_files()) {
    SCOPED_TRACE(m.name);
    const std::string path = "bad_" + m.name + ".wav";
    ASSERT_TRUE(write_file(path, m.bytes));
    wav_reader r;
    std::string error;
    EXPECT_FALSE(r.open(path, kShown, error));
    EXPECT_EQ(error.rfind(std::string(kShown) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(m.fault), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A refused file leaves nothing to read.
    double sample;
    size_t got = 1;
    EXPECT_FALSE(r.read(&sample, 1, got, error));
    EXPECT_EQ(got, 0u);
  }
  wav_reader r;
  std::string error;
  EXPECT_FALSE(r.open("no-such-file.wav", kShown, error));
  EXPECT_EQ(error.rfind(std::string(kShown) + ": cannot open: ", 0), 0u) << error;
  // A folder is no file to read, whether it opens or not.
  EXPECT_FALSE(r.open(".", kShown, error));
  EXPECT_EQ(error.rfind(std::string(kShown) + ": ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(WavReader, OpenReadsOnlyTheHeaderAndAFileThatEndsEarlyFailsAtRead) {
  const size_t frames = 100000;
  const std::string data(frames * 2, '\x11');
  const std::string bytes = wav(format{}, data);
  ASSERT_TRUE(write_file("shrinks.wav", bytes));
  wav_reader r;
  std::string error;
  ASSERT_TRUE(r.open("shrinks.wav", kShown, error)) << error;
  ASSERT_EQ(r.info().frames, frames);
  // Cut the file to its header and 1000 frames while it is open.
  ASSERT_TRUE(write_file("shrinks.wav", bytes.substr(0, 44 + 2000)));
  std::vector<double> buffer(frames);
  size_t got = 0;
  EXPECT_FALSE(r.read(buffer.data(), frames, got, error));
  EXPECT_EQ(error,
            std::string(kShown) + ": ends after 1000 of the 100000 frames its data chunk states");
}

}  // namespace

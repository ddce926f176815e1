// libsndfile as the WAV reader's oracle, over the fuzz corpus and the byte-built files: a file
// libsndfile refuses is refused by the reader too, and where both read a file they find the
// same rate, sample format, frame count and samples (compared by bits).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bits.h"
#include "inputs/wav_reader.h"
#include "sndfile_scale.h"
#include "wav_fixtures.h"

namespace {

struct oracle_reading {
  bool opened = false;
  uint32_t rate = 0;
  int64_t frames = 0;
  int subformat = 0;
  std::vector<double> samples;
};

// Integer samples are read unscaled and divided by the container's full scale here.
oracle_reading read_with_libsndfile(const std::string& path) {
  oracle_reading o;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr)
    return o;
  o.opened = true;
  o.rate = static_cast<uint32_t>(info.samplerate);
  o.frames = info.frames;
  o.subformat = info.format & SF_FORMAT_SUBMASK;
  const double full_scale = sndfile_full_scale(o.subformat);
  if (full_scale != 0.0)
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
  if (info.channels == 1 && info.frames > 0 && info.frames < (1 << 20)) {
    o.samples.resize(static_cast<size_t>(info.frames));
    o.samples.resize(static_cast<size_t>(sf_readf_double(f, o.samples.data(), info.frames)));
    if (full_scale != 0.0) {
      for (double& v : o.samples)
        v = v / full_scale;
    }
  }
  sf_close(f);
  return o;
}

int expected_subformat(const wav_info& info) {
  if (info.floating)
    return info.bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_DOUBLE;
  switch (info.bits) {
    case 8:
      return SF_FORMAT_PCM_U8;
    case 16:
      return SF_FORMAT_PCM_16;
    case 24:
      return SF_FORMAT_PCM_24;
    default:
      return SF_FORMAT_PCM_32;
  }
}

// Compares one file; returns whether both readers read it.
bool compare_with_oracle(const std::string& path) {
  SCOPED_TRACE(path);
  const oracle_reading o = read_with_libsndfile(path);
  wav_reader r;
  std::string error;
  const bool opened = r.open(path, path, error);
  if (!o.opened) {
    EXPECT_FALSE(opened) << "libsndfile refuses this file: " << sf_strerror(nullptr);
    return false;
  }
  if (!opened)
    return false;  // the reader may refuse more than libsndfile does
  EXPECT_EQ(r.info().rate, o.rate);
  EXPECT_EQ(r.info().frames, static_cast<uint64_t>(o.frames));
  EXPECT_EQ(expected_subformat(r.info()), o.subformat);
  std::vector<double> ours(static_cast<size_t>(r.info().frames));
  size_t got = 0;
  EXPECT_TRUE(r.read(ours.data(), ours.size(), got, error)) << error;
  EXPECT_EQ(got, ours.size());
  EXPECT_EQ(o.samples.size(), ours.size());
  for (size_t i = 0; i < std::min(ours.size(), o.samples.size()); ++i)
    EXPECT_SAME_DOUBLE(o.samples[i], ours[i]) << "frame " << i;
  return true;
}

// The committed corpus, or the folder that VELMO_WAV_ORACLE_DIR names (a fuzzer's whole
// corpus, a held-out set).
TEST(WavOracle, TheFuzzCorpusReadsAsLibsndfileReadsIt) {
  const char* other = std::getenv("VELMO_WAV_ORACLE_DIR");
  const std::string folder = other != nullptr && *other != '\0' ? other : VELMO_WAV_CORPUS;
  size_t files = 0, both = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++files;
    both += compare_with_oracle(entry.path().string()) ? 1 : 0;
  }
  EXPECT_GT(files, 0u);
  EXPECT_GT(both, 0u) << "no corpus file was read by both";
  std::printf("%zu files, %zu read by both readers\n", files, both);
}

TEST(WavOracle, ByteBuiltFilesReadAsLibsndfileReadsThem) {
  for (const wav_fixture::good& g : wav_fixture::good_files()) {
    const std::string path = "oracle_good_" + g.name + ".wav";
    ASSERT_TRUE(wav_fixture::write_file(path, g.bytes));
    EXPECT_TRUE(compare_with_oracle(path)) << "both should read " << g.name;
  }
  for (const wav_fixture::malformed& m : wav_fixture::malformed_files()) {
    const std::string path = "oracle_bad_" + m.name + ".wav";
    ASSERT_TRUE(wav_fixture::write_file(path, m.bytes));
    EXPECT_FALSE(compare_with_oracle(path)) << "the reader should refuse " << m.name;
  }
}

}  // namespace

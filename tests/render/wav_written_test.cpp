// Every WAV format velmo-render writes, read back by libsndfile (rate, format, samples by bits,
// against the same rendering written as raw doubles) and described by `sox --i` (rate,
// channels, encoding, bits and sample count).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bits.h"
#include "velmo_render.h"

namespace {

constexpr int64_t kFrames = 1001;  // not a whole number of blocks
constexpr int kRate = 44100;

int render(std::vector<std::string> args) {
  const std::vector<std::string> common = {"0.25",     "0.75",
                                           "@hi",      "2",
                                           "@lo",      "-0.5",
                                           "--in0",    "ramp:440",
                                           "--in1",    "sine:3:0.5:0.6",
                                           "--rate",   std::to_string(kRate),
                                           "--frames", std::to_string(kFrames)};
  args.insert(args.begin(), common.begin(), common.end());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = run_velmo_render(args, out, err);
  std::fclose(out);
  std::fclose(err);
  return status;
}

std::vector<double> read_doubles(const std::string& path) {
  std::vector<double> v;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return v;
  double x;
  while (std::fread(&x, sizeof x, 1, f) == 1)
    v.push_back(x);
  std::fclose(f);
  return v;
}

std::string sox_info(const char* option, const std::string& path) {
  const std::string command = std::string("sox --i ") + option + " '" + path + "' 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr)
    return "(sox did not start)";
  std::string text;
  char buffer[256];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
    text.append(buffer, n);
  const int status = pclose(p);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return status == 0 ? text : "(sox failed: " + text + ")";
}

TEST(WrittenWav, EveryFormatReadsBackInLibsndfileAndSox) {
  ASSERT_EQ(render({"-o", "written_reference.f64"}), 0);
  const std::vector<double> reference = read_doubles("written_reference.f64");
  ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));

  struct written {
    const char* file;
    std::vector<std::string> options;
    int subformat;
    const char* bits;
    bool single;  // samples stored as 32-bit floats
  };
  const written cases[] = {
      {"written_float32.wav", {}, SF_FORMAT_FLOAT, "32", true},
      {"written_float64.wav", {"--f64"}, SF_FORMAT_DOUBLE, "64", false},
  };
  for (const written& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = c.options;
    args.push_back("-o");
    args.push_back(c.file);
    ASSERT_EQ(render(args), 0);

    SF_INFO info{};
    SNDFILE* f = sf_open(c.file, SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, kRate);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subformat);
    EXPECT_EQ(info.frames, kFrames);
    std::vector<double> got(static_cast<size_t>(kFrames) + 1);
    EXPECT_EQ(sf_readf_double(f, got.data(), kFrames + 1), kFrames);
    sf_close(f);
    for (size_t i = 0; i < reference.size(); ++i) {
      const double want =
          c.single ? static_cast<double>(static_cast<float>(reference[i])) : reference[i];
      ASSERT_SAME_DOUBLE(want, got[i]) << "frame " << i;
    }

    EXPECT_EQ(sox_info("-r", c.file), std::to_string(kRate));
    EXPECT_EQ(sox_info("-c", c.file), "1");
    EXPECT_EQ(sox_info("-e", c.file), "Floating Point PCM");
    EXPECT_EQ(sox_info("-b", c.file), c.bits);
    EXPECT_EQ(sox_info("-s", c.file), std::to_string(kFrames));
  }
}

}  // namespace

// Every WAV format velmo-render writes, read back by libsndfile (rate, format, samples by bits,
// against the same rendering written as raw doubles) and described by `sox --i` (rate,
// channels, encoding, bits and sample count); and every header field of each format checked
// against the file itself, since those readers accept sizes and counts that are off.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bits.h"
#include "velmo_render.h"

namespace {

// The count is odd as well, so 24-bit samples fill 1001 * 3 = 3003 bytes and need a pad byte,
// while the 2, 4 and 8 byte formats end on an even length.
constexpr int64_t kFrames = 1001;  // not a whole number of blocks
constexpr int kRate = 44100;

// Runs the renderer inside this process and returns its exit status. The shared arguments fix the
// signal, rate and length, so files from separate calls can be compared sample by sample; the
// caller adds only the format and the output path.
int render(std::vector<std::string> args) {
  const std::vector<std::string> common = {"0.25",     "0.75",
                                           "@hi",      "2",
                                           "@lo",      "-0.5",
                                           "--in0",    "ramp:440",
                                           "--in1",    "sine:3:0.5:0.6",
                                           "--rate",   std::to_string(kRate),
                                           "--frames", std::to_string(kFrames)};
  args.insert(args.begin(), common.begin(), common.end());
  // What the run prints goes to temporary files that vanish on close; the tests look only at the
  // status and the written file.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = run_velmo_render(args, out, err);
  std::fclose(out);
  std::fclose(err);
  return status;
}

// Takes the file as bare doubles in this machine's byte order. A file that cannot be opened gives
// an empty vector, which the caller's size check turns into a failure, and a tail shorter than 8
// bytes is dropped.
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

std::string read_bytes(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return bytes;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// Little-endian, lowest byte first: 44 AC 00 00 gives 0xAC44, which is 44100. The step through
// unsigned char keeps a byte such as AC from being sign-extended into the higher bits. The caller
// must make sure that four bytes exist at `at`.
uint32_t u32_at(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + k])) << (8 * k);
  return v;
}

uint16_t u16_at(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

// Returns what sox prints for one option. Error output is merged in, so a failed comparison shows
// the reason. The path stands between single quotes and must contain none itself.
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
  // The line end is stripped so that the text can be compared with a bare value such as "44100".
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

    // libsndfile expects the format field to be zero when a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* f = sf_open(c.file, SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, kRate);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subformat);
    EXPECT_EQ(info.frames, kFrames);
    // Room for one frame too many: asking for 1002 and getting 1001 shows that no surplus frame
    // follows.
    std::vector<double> got(static_cast<size_t>(kFrames) + 1);
    EXPECT_EQ(sf_readf_double(f, got.data(), kFrames + 1), kFrames);
    sf_close(f);
    // A 32-bit file can hold only the rounded sample, so the reference takes the same trip through
    // float first. Widening back to double is exact, which allows a comparison without tolerance.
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

// The chunks are walked as a reader walks them (each body padded to an even length); every
// size, count and rate in them must agree with the file's length and the rendering.
TEST(WrittenWav, EveryHeaderFieldAgreesWithTheFile) {
  struct format {
    const char* bits;
    uint16_t tag;  // 1 PCM, 3 float
    // Bytes per frame, which with one channel is also bytes per sample: 3 gives 24 bits and a byte
    // rate of 44100 * 3 = 132300.
    uint16_t block_align;
    bool fact;  // float formats carry a fact chunk with the frame count
  };
  const format formats[] = {
      {"16", 1, 2, false}, {"24", 1, 3, false}, {"32f", 3, 4, true}, {"64f", 3, 8, true}};
  for (const format& f : formats) {
    SCOPED_TRACE(std::string("--bits ") + f.bits);
    const std::string file = std::string("header_") + f.bits + ".wav";
    ASSERT_EQ(render({"--bits", f.bits, "-o", file}), 0);
    const std::string b = read_bytes(file);
    ASSERT_GE(b.size(), 12u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // The RIFF size leaves out the id and the size field itself. The 16-bit file has 44 + 2002 =
    // 2046 bytes, so it must state 2038.
    EXPECT_EQ(u32_at(b, 4), b.size() - 8) << "RIFF size";
    EXPECT_EQ(b.substr(8, 4), "WAVE");

    std::vector<std::string> ids;
    // Stays 0 when no data chunk turns up, and then the length check after the walk fails.
    size_t data_end = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
      const std::string id = b.substr(at, 4);
      const uint32_t size = u32_at(b, at + 4);
      const size_t body = at + 8;
      ids.push_back(id);
      // Stops the test before any field is read from a body that the file does not hold.
      ASSERT_LE(body + size, b.size()) << id << " chunk runs past the end of the file";
      if (id == "fmt ") {
        EXPECT_EQ(size, f.tag == 3 ? 18u : 16u) << "fmt size";
        ASSERT_GE(size, 16u);
        EXPECT_EQ(u16_at(b, body), f.tag) << "format tag";
        EXPECT_EQ(u16_at(b, body + 2), 1) << "channels";
        EXPECT_EQ(u32_at(b, body + 4), static_cast<uint32_t>(kRate)) << "sample rate";
        EXPECT_EQ(u32_at(b, body + 8), static_cast<uint32_t>(kRate) * f.block_align) << "byte rate";
        EXPECT_EQ(u16_at(b, body + 12), f.block_align) << "block align";
        EXPECT_EQ(u16_at(b, body + 14), 8 * f.block_align) << "bits per sample";
        if (size >= 18) {
          EXPECT_EQ(u16_at(b, body + 16), 0) << "extension size";
        }
      } else if (id == "fact") {
        EXPECT_EQ(size, 4u) << "fact size";
        EXPECT_EQ(u32_at(b, body), static_cast<uint32_t>(kFrames)) << "fact count";
      } else if (id == "data") {
        EXPECT_EQ(size, static_cast<uint32_t>(kFrames) * f.block_align) << "data size";
        data_end = body + size;
      }
      // An odd size is followed by one byte that the size does not count: 3003 moves on by 3004.
      at = body + size + (size & 1);
    }
    const std::vector<std::string> expected_ids =
        f.fact ? std::vector<std::string>{"fmt ", "fact", "data"}
               : std::vector<std::string>{"fmt ", "data"};
    EXPECT_EQ(ids, expected_ids);
    // The samples end the file; an odd-sized data chunk is followed by its zero pad byte.
    ASSERT_EQ(b.size(), data_end + (data_end & 1)) << "data ends at " << data_end;
    if ((data_end & 1) != 0) {
      EXPECT_EQ(b[data_end], '\0') << "pad byte";
    }
  }
}

}  // namespace

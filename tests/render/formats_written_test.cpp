// The containers beyond WAV: each FLAC, AIFF and RF64 output read back by libsndfile holds the
// very codes or floats the WAV path writes for its encoding (PCM rounded and clipped alike);
// -t words and extensions name the rows they should; RF64's ds64 sizes agree with the file,
// when known at the start and when rewritten at the end; refusals are one line and touch no
// file; and a failed run publishes nothing, whatever the container.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bits.h"
#include "command_line/options.h"
#include "errors.h"
#include "formats/wav_format.h"
#include "inputs/inputs.h"
#include "render_support.h"
#include "rendering/plan.h"

namespace {

// Loud enough that PCM clips: the shape reaches 2 and -1.5.
const std::vector<std::string> kPatch = {"0.25",   "0.75",  "@hi",      "2",     "@lo",
                                         "-1.5",   "--in0", "ramp:440", "--in1", "sine:3:0.5:0.6",
                                         "--rate", "44100", "--frames", "1001"};

result render(std::vector<std::string> args) {
  args.insert(args.begin(), kPatch.begin(), kPatch.end());
  return run(args);
}

struct sound {
  SF_INFO info{};
  std::vector<int> codes;       // PCM as libsndfile's whole-scale integers
  std::vector<double> samples;  // float as stored
  bool opened = false;
};

sound read_sound(const std::string& path, bool pcm) {
  sound s;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &s.info);
  if (f == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return s;
  }
  s.opened = true;
  const size_t room = static_cast<size_t>(s.info.frames) + 1;
  if (pcm) {
    s.codes.resize(room);
    s.codes.resize(static_cast<size_t>(sf_readf_int(f, s.codes.data(), sf_count_t(room))));
  } else {
    s.samples.resize(room);
    s.samples.resize(static_cast<size_t>(sf_readf_double(f, s.samples.data(), sf_count_t(room))));
  }
  sf_close(f);
  return s;
}

// Each container and encoding against the WAV file of the same encoding.
TEST(WrittenFormats, EachContainerHoldsWhatTheWavPathWritesForItsEncoding) {
  struct row {
    const char* file;
    const char* bits;
    int major;
    int subformat;
  };
  const row rows[] = {
      {"formats.flac", "16", SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
      {"formats.flac", "24", SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
      {"formats.aiff", "16", SF_FORMAT_AIFF, SF_FORMAT_PCM_16},
      {"formats.aiff", "24", SF_FORMAT_AIFF, SF_FORMAT_PCM_24},
      {"formats.aiff", "32f", SF_FORMAT_AIFF, SF_FORMAT_FLOAT},
      {"formats.aiff", "64f", SF_FORMAT_AIFF, SF_FORMAT_DOUBLE},
      {"formats.rf64", "16", SF_FORMAT_RF64, SF_FORMAT_PCM_16},
      {"formats.rf64", "24", SF_FORMAT_RF64, SF_FORMAT_PCM_24},
      {"formats.rf64", "32f", SF_FORMAT_RF64, SF_FORMAT_FLOAT},
      {"formats.rf64", "64f", SF_FORMAT_RF64, SF_FORMAT_DOUBLE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.file) + " -b " + r.bits);
    const bool pcm = r.subformat == SF_FORMAT_PCM_16 || r.subformat == SF_FORMAT_PCM_24;
    const result wav = render({"-b", r.bits, "-o", "formats_reference.wav"});
    ASSERT_EQ(wav.status, 0) << wav.err;
    const result other = render({"-b", r.bits, "-o", r.file});
    ASSERT_EQ(other.status, 0) << other.err;
    // The same summary, clipped count included, but for the name written.
    EXPECT_EQ(other.err.substr(0, other.err.find("; wrote")),
              wav.err.substr(0, wav.err.find("; wrote")));
    if (pcm) {
      EXPECT_EQ(wav.err.find(" 0 clipped"), std::string::npos) << "the patch should clip";
    }
    const sound want = read_sound("formats_reference.wav", pcm);
    const sound got = read_sound(r.file, pcm);
    ASSERT_TRUE(want.opened && got.opened);
    EXPECT_EQ(got.info.format, r.major | r.subformat);
    EXPECT_EQ(got.info.samplerate, 44100);
    EXPECT_EQ(got.info.channels, 1);
    EXPECT_EQ(got.info.frames, 1001);
    EXPECT_EQ(got.codes, want.codes);
    ASSERT_EQ(got.samples.size(), want.samples.size());
    for (size_t i = 0; i < got.samples.size(); ++i) {
      ASSERT_SAME_DOUBLE(want.samples[i], got.samples[i]) << "frame " << i;
    }
  }
}

// -t and the extension pick the container; -b, or the container's default, the encoding.
TEST(WrittenFormats, TypeWordsAndExtensionsNameTheirContainers) {
  struct row {
    std::vector<std::string> args;
    const char* file;
    int format;
  };
  const row rows[] = {
      {{"-o", "named.flac"}, "named.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {{"-b", "16", "-o", "named.FLAC"}, "named.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {{"-o", "named.aiff"}, "named.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
      {{"-b", "24", "-o", "named.aif"}, "named.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {{"-o", "named.rf64"}, "named.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
      {{"-t", "rf64", "-b", "16", "-o", "named.wav"},
       "named.wav",
       SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {{"-t", "wav", "-o", "named.wav"}, "named.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {{"-t", "flac", "-o", "named"}, "named", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {{"-t", "aiff", "--f64", "-o", "named"}, "named", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.front() + " " + r.args.back());
    std::remove(r.file);
    const result got = render(r.args);
    ASSERT_EQ(got.status, 0) << got.err;
    SF_INFO info{};
    SNDFILE* f = sf_open(r.file, SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_close(f);
    EXPECT_EQ(info.format, r.format);
  }
}

// A float AIFF carries no PEAK chunk, which would hold the time of writing: two runs of one
// request write the same bytes.
TEST(WrittenFormats, AFloatAiffHoldsNoTimeOfWriting) {
  ASSERT_EQ(render({"-o", "peak.aiff"}).status, 0);
  const std::string b = read_file("peak.aiff");
  ASSERT_EQ(b.substr(8, 4), "AIFC");
  EXPECT_EQ(b.find("PEAK"), std::string::npos);
}

// Requests a container cannot hold, each refused in one line before any file is made.
TEST(WrittenFormats, WhatAContainerCannotHoldIsRefusedInOneLine) {
  struct row {
    std::vector<std::string> args;
    const char* message;
  };
  const row rows[] = {
      {{"-b", "32f", "-o", "no.flac"}, "-b 32f: FLAC holds 16 or 24, not 32f"},
      {{"--f64", "-o", "no.flac"}, "--f64: FLAC holds 16 or 24, not 64f"},
      {{"-t", "flac", "-o", "-"},
       "-o -: a stream, which a FLAC file cannot be written to (its header is completed at the "
       "end); name a file"},
      {{"-t", "aiff", "-o", "-"},
       "-o -: a stream, which an AIFF file cannot be written to (its header is completed at the "
       "end); name a file"},
      {{"-t", "flac", "-o", "no.wav"}, "-t flac and -o no.wav ask for different types"},
      {{"-t", "rf64", "-o", "no.aiff"}, "-t rf64 and -o no.aiff ask for different types"},
      {{"--frames", "68719476736", "-o", "no.flac"},
       "-o no.flac: 68719476736 frames are more than the format holds (at most 68719476735); use "
       ".f64 or fewer frames"},
      {{"--frames", "2147483200", "-b", "16", "-o", "no.aiff"},
       "-o no.aiff: 2147483200 frames are more than the format holds (at most 2147483135); use "
       ".f64, .rf64 or fewer frames"},
      {{"--frames", "1073741812", "-o", "no.wav"},
       "-o no.wav: 1073741812 frames are more than the format holds (at most 1073741811); use "
       ".f64, -t rf64 or fewer frames"},
      {{"--rate", "655351", "-o", "no.flac"},
       "--rate 655351: a FLAC file with 24-bit samples states a whole number of Hz from 1 to "
       "655350"},
      {{"--rate", "2147483648", "-b", "16", "-o", "no.aiff"},
       "--rate 2147483648: an AIFF file with 16-bit samples states a whole number of Hz from 1 to "
       "2147483647"},
      {{"--rate", "44100.5", "-o", "no.rf64"},
       "--rate 44100.5: an RF64 file with 32-bit samples states a whole number of Hz from 1 to "
       "1073741823"},
  };
  const std::string folder = fresh_folder("refused_formats");
  write_bytes(folder + "/no.flac", "old output");
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    std::vector<std::string> args = {"0.25", "0.75"};
    for (const std::string& a : r.args) {
      args.push_back(a.rfind("no.", 0) == 0 ? folder + "/" + a : a);
    }
    const auto before = snapshot(folder);
    const result got = run(args);
    EXPECT_EQ(got.status, 2);
    std::string message = r.message;
    for (size_t at = message.find("no."); at != std::string::npos;
         at = message.find("no.", at + folder.size() + 4)) {
      message.insert(at, folder + "/");
    }
    EXPECT_EQ(got.err, "velmo-render: error: " + message + "\n");
    EXPECT_EQ(snapshot(folder), before);
  }
}

// A 10-hour rendering at 48000 Hz fits RF64, not WAV, and the ds64 chunk states its sizes in
// 64 bits while every 32-bit size says to look there (the header alone: no samples written).
TEST(WrittenFormats, RF64HoldsWhatWavCannotWithItsSizesInDs64) {
  const int64_t frames = int64_t{48000} * 36000;
  const auto plan_for = [&](const std::string& type) {
    const request r = parse_request(
        {"0.25", "0.75", "--frames", std::to_string(frames), "-t", type, "-o", "x.wav"});
    std::unique_ptr<signal_input> inputs[kInlets];
    for (int i = 0; i < kInlets; ++i) {
      inputs[i] = open_input(kInletOptions[i], r.in[i]);
    }
    return plan_render(r, inputs).frames;
  };
  EXPECT_EQ(plan_for("rf64"), frames);
  EXPECT_THROW(plan_for("wav"), usage_error);

  const wav::sample_layout layout{true, 4, true};
  const std::string h = wav::header(layout, frames, 48000);
  ASSERT_EQ(h.size(), static_cast<size_t>(wav::header_bytes(layout)));
  const auto u32 = [&](size_t at) {
    return wav::read_u32(reinterpret_cast<const unsigned char*>(h.data()) + at);
  };
  const auto u64 = [&](size_t at) { return uint64_t{u32(at)} | uint64_t{u32(at + 4)} << 32; };
  const uint64_t data = uint64_t(frames) * 4;
  EXPECT_EQ(h.substr(0, 4), "RF64");
  EXPECT_EQ(u32(4), 0xFFFFFFFFu);
  EXPECT_EQ(h.substr(8, 8), "WAVEds64");
  EXPECT_EQ(u32(16), 28u);
  EXPECT_EQ(u64(20), h.size() - 8 + data) << "RIFF size";
  EXPECT_EQ(u64(28), data) << "data size";
  EXPECT_EQ(u64(36), uint64_t(frames)) << "sample count";
  EXPECT_EQ(u32(44), 0u) << "table length";
  EXPECT_EQ(h.substr(h.size() - 8, 4), "data");
  EXPECT_EQ(u32(h.size() - 4), 0xFFFFFFFFu);
  EXPECT_EQ(h.substr(h.size() - 20, 4), "fact");
  EXPECT_EQ(u32(h.size() - 12), 0xFFFFFFFFu) << "fact count";
}

// An odd-sized RF64 data chunk is padded, the pad counted in ds64's RIFF size.
TEST(WrittenFormats, RF64SizesAgreeWithTheFile) {
  ASSERT_EQ(render({"-b", "24", "-o", "sizes.rf64"}).status, 0);
  const std::string b = read_file("sizes.rf64");
  const auto u64 = [&](size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
    return uint64_t{wav::read_u32(p)} | uint64_t{wav::read_u32(p + 4)} << 32;
  };
  ASSERT_GT(b.size(), 48u);
  EXPECT_EQ(u64(20), b.size() - 8);
  EXPECT_EQ(u64(28), 1001u * 3);
  EXPECT_EQ(u64(36), 1001u);
  EXPECT_EQ(b.size(), 12u + 36 + 24 + 8 + 3003 + 1);
  EXPECT_EQ(b.back(), '\0');
}

// A FIFO that gives `frames` doubles and ends, read as an input whose length only its end tells.
class fifo_feed {
 public:
  fifo_feed(const std::string& path, size_t frames) : path_(path) {
    std::remove(path.c_str());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    feeder_ = std::thread([path, frames] {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f != nullptr) {
        const std::vector<double> samples(frames, 0.125);
        std::fwrite(samples.data(), sizeof(double), frames, f);
        std::fclose(f);
      }
    });
  }
  ~fifo_feed() {
    feeder_.join();
    std::remove(path_.c_str());
  }

 private:
  std::string path_;
  std::thread feeder_;
};

// Open-ended into a file: RF64's sizes are rewritten at the end, as WAV's are.
TEST(WrittenFormats, AnOpenEndedRF64GetsItsSizesAtTheEnd) {
  for (const char* file : {"open.rf64", "open.flac", "open.aiff"}) {
    SCOPED_TRACE(file);
    const result got = [&] {
      fifo_feed feed(std::string(file) + ".fifo", 777);
      return run({"0.25", "0.75", "--in0", std::string(file) + ".fifo", "-b", "16", "-o", file});
    }();
    ASSERT_EQ(got.status, 0) << got.err;
    const sound s = read_sound(file, true);
    EXPECT_EQ(s.info.frames, 777);
    EXPECT_EQ(s.codes.size(), 777u);
  }
  const std::string b = read_file("open.rf64");
  ASSERT_GT(b.size(), 48u);
  EXPECT_EQ(wav::read_u32(reinterpret_cast<const unsigned char*>(b.data()) + 20), b.size() - 8);
}

// A run that fails after its output's header is written leaves the old file as it was.
TEST(WrittenFormats, AFailedRunPublishesNothingInAnyContainer) {
  const std::string folder = fresh_folder("failed_formats");
  for (const char* name : {"out.flac", "out.aiff", "out.rf64"}) {
    SCOPED_TRACE(name);
    write_bytes(folder + "/" + name, "old output");
    const auto before = snapshot(folder);
    const result got = [&] {
      fifo_feed feed(folder + "/feed", 500);
      // The input ends at frame 500, so the message at frame 4000 would never take effect.
      return run({"0.25", "0.75", "--in0", folder + "/feed", "--float", "1=0.5@4000", "-o",
                  folder + "/" + name});
    }();
    EXPECT_NE(got.status, 0);
    EXPECT_NE(got.err.find("would never take effect"), std::string::npos) << got.err;
    EXPECT_EQ(snapshot(folder), before);
  }
}

}  // namespace

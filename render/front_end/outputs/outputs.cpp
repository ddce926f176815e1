// Output writers: WAV headers and samples (PCM rounded to nearest and clipped, or float), raw
// doubles, and CSV lines.
#include "outputs/outputs.h"

#include <fcntl.h>
#include <stdio.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "command_line/numbers.h"
#include "outputs/write_behind.h"

namespace {

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;
// Bytes before the samples: RIFF header, fmt chunk (18 bytes for float, 16 for PCM), a fact
// chunk for float, and the data chunk's header.
constexpr int64_t kFloatHeaderBytes = 12 + (8 + 18) + (8 + 4) + 8;
constexpr int64_t kPcmHeaderBytes = 12 + (8 + 16) + 8;
// The longest CSV line: a frame number, five doubles of at most 25 characters, commas, line end.
constexpr int64_t kLongestCsvLine = 20 + 5 * 25 + 6;

void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

int64_t header_bytes(output_format format) {
  return is_pcm(format) ? kPcmHeaderBytes : kFloatHeaderBytes;
}

// Samples as 32-bit floats, each rounded to nearest, in vectors where the processor has them.
__attribute__((target_clones("avx2", "default"))) void to_float32(const double* samples,
                                                                  int32_t count, char* out) {
  for (int32_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(samples[i]);
    std::memcpy(out + size_t(i) * 4, &f, 4);
  }
}

// Samples as `width`-byte PCM codes of full scale 2^(8 width - 1), rounded to nearest; returns
// how many were beyond full scale (above 1 or below -1), which are written as full scale. 1
// itself is written as the largest code, a step of rounding as any other sample's.
__attribute__((target_clones("avx2", "default"))) int64_t to_pcm(const double* samples,
                                                                 int32_t count, int32_t width,
                                                                 char* out) {
  const double scale = width == 2 ? 32768.0 : 8388608.0;
  int64_t clipped = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double sample = samples[i];
    clipped += sample > 1.0 || sample < -1.0 ? 1 : 0;
    const double v = std::nearbyint(sample * scale);
    int32_t code = 0;
    if (v >= scale) {
      code = static_cast<int32_t>(scale - 1.0);
    } else if (v < -scale) {
      code = static_cast<int32_t>(-scale);
    } else if (!std::isnan(v)) {
      code = static_cast<int32_t>(v);
    }
    for (int32_t k = 0; k < width; ++k) {
      out[size_t(i) * size_t(width) + size_t(k)] =
          static_cast<char>((static_cast<uint32_t>(code) >> (8 * k)) & 0xFF);
    }
  }
  return clipped;
}

// Blocks are gathered in a buffer that keeps its capacity, so writing allocates once.
// A regular file is written by a thread of its own (write_behind); a stream, whose reader may
// stall it, in the run's own thread.
class buffered_writer : public output_writer {
 public:
  bool finish() override { return behind_ == nullptr || behind_->finish(); }

 protected:
  buffered_writer(std::FILE* file, bool behind)
      : file_(file), behind_(behind ? std::make_unique<write_behind>(file) : nullptr) {}
  bool flush_buffer() {
    if (behind_ != nullptr) {
      return behind_->write(buffer_);
    }
    const bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
    buffer_.clear();
    return ok;
  }
  std::FILE* file_;
  std::string buffer_;
  std::unique_ptr<write_behind> behind_;
};

class wav_writer final : public buffered_writer {
 public:
  wav_writer(std::FILE* file, bool behind, output_format format)
      : buffered_writer(file, behind), format_(format), width_(frame_bytes(format)) {}
  // The sizes for `frames`, or, while the length is not known, the streaming sizes (the
  // largest), which finish() replaces where the file can seek back.
  bool header(std::optional<int64_t> frames, double rate) {
    rate_ = rate;
    open_ended_ = !frames;
    const uint32_t data_bytes =
        frames ? static_cast<uint32_t>(*frames * width_) : std::numeric_limits<uint32_t>::max();
    // A chunk of odd size is followed by a pad byte, which the RIFF size counts.
    pad_after_ = frames && (data_bytes & 1u) != 0 ? *frames : -1;
    // The rate was checked to be a whole number the header holds, byte rate included.
    const uint32_t sample_rate = static_cast<uint32_t>(rate);
    const bool pcm = is_pcm(format_);
    buffer_ = "RIFF";
    put_u32(buffer_, frames ? static_cast<uint32_t>(header_bytes(format_) - 8 + data_bytes +
                                                    (pad_after_ >= 0 ? 1 : 0))
                            : std::numeric_limits<uint32_t>::max());
    buffer_ += "WAVEfmt ";
    // The float format's chunk carries the 2-byte extension size, and a fact chunk follows.
    put_u32(buffer_, pcm ? 16 : 18);
    put_u16(buffer_, pcm ? kWavePcm : kWaveFloat);
    put_u16(buffer_, 1);
    put_u32(buffer_, sample_rate);
    put_u32(buffer_, sample_rate * static_cast<uint32_t>(width_));
    put_u16(buffer_, static_cast<uint16_t>(width_));
    put_u16(buffer_, static_cast<uint16_t>(width_ * 8));
    if (!pcm) {
      put_u16(buffer_, 0);
      buffer_ += "fact";
      put_u32(buffer_, 4);
      put_u32(buffer_,
              frames ? static_cast<uint32_t>(*frames) : std::numeric_limits<uint32_t>::max());
    }
    buffer_ += "data";
    put_u32(buffer_, data_bytes);
    return flush_buffer();
  }
  // Each step waits for the writes before it, so the seeks never meet a write on its way.
  bool finish() override {
    if (!buffered_writer::finish()) {
      return false;
    }
    if (!open_ended_) {
      return true;
    }
    if ((written_ * width_ & 1) != 0) {
      buffer_ = std::string(1, '\0');
      if (!flush_buffer() || !buffered_writer::finish()) {
        return false;
      }
    }
    // A pipe, or a file opened for appending, keeps the streaming sizes.
    const int flags = fcntl(fileno(file_), F_GETFL);
    if (header_at_ < 0 || flags < 0 || (flags & O_APPEND) != 0 ||
        fseeko(file_, header_at_, SEEK_SET) != 0) {
      return true;
    }
    return header(written_, rate_) && buffered_writer::finish() && fseeko(file_, 0, SEEK_END) == 0;
  }
  void mark_header() { header_at_ = ftello(file_); }
  bool write(const double* samples, const double* const (&)[kInlets], int32_t count) override {
    buffer_.resize(static_cast<size_t>(count) * static_cast<size_t>(width_));
    char* at = buffer_.data();
    switch (format_) {
      case output_format::wav_float64:
        std::memcpy(at, samples, buffer_.size());  // little-endian, as on every machine here
        break;
      case output_format::wav_float32:
        to_float32(samples, count, at);
        break;
      default:
        // Full scale is 2^(bits-1): the product is exact, the rounding to nearest (ties to
        // even) the only inexact step, as the reader's division is its exact inverse.
        clipped_ += to_pcm(samples, count, format_ == output_format::wav_pcm16 ? 2 : 3, at);
        break;
    }
    written_ += count;
    if (written_ == pad_after_) {
      buffer_ += '\0';
    }
    return flush_buffer();
  }
  int64_t clipped() const override { return clipped_; }

 private:
  output_format format_;
  int32_t width_;
  int64_t clipped_ = 0;
  int64_t written_ = 0;
  int64_t pad_after_ = -1;  // the frame count after which the pad byte goes, or -1 for none
  bool open_ended_ = false;
  double rate_ = 0.0;
  off_t header_at_ = -1;  // where the header starts, for a file that can seek back to it
};

class raw_writer final : public buffered_writer {
 public:
  raw_writer(std::FILE* file, bool behind) : buffered_writer(file, behind) {}
  bool write(const double* samples, const double* const (&)[kInlets], int32_t count) override {
    buffer_.assign(reinterpret_cast<const char*>(samples), static_cast<size_t>(count) * 8);
    return flush_buffer();
  }
};

class csv_writer final : public buffered_writer {
 public:
  csv_writer(std::FILE* file, bool behind, double rate, const bool (&connected)[kInlets])
      : buffered_writer(file, behind), rate_(rate) {
    for (int i = 0; i < kInlets; ++i) {
      connected_[i] = connected[i];
    }
  }
  bool header() {
    buffer_ = "frame,seconds";
    for (int i = 0; i < kInlets; ++i) {
      if (connected_[i]) {
        buffer_ += ",in" + std::to_string(i);
      }
    }
    buffer_ += ",output\n";
    return flush_buffer();
  }
  bool write(const double* samples, const double* const (&inlets)[kInlets],
             int32_t count) override {
    char number[32];
    for (int32_t i = 0; i < count; ++i) {
      const int64_t frame = written_ + i;
      int n = std::snprintf(number, sizeof number, "%lld", static_cast<long long>(frame));
      buffer_.append(number, static_cast<size_t>(n));
      append(static_cast<double>(frame) / rate_);
      for (int k = 0; k < kInlets; ++k) {
        if (connected_[k]) {
          append(inlets[k][i]);
        }
      }
      append(samples[i]);
      buffer_ += '\n';
    }
    written_ += count;
    return flush_buffer();
  }

 private:
  // The shortest text that reads back to the same double.
  void append(double v) {
    buffer_ += ',';
    buffer_ += shortest(v);
  }
  double rate_;
  bool connected_[kInlets] = {};
  int64_t written_ = 0;
};

}  // namespace

int32_t frame_bytes(output_format format) {
  switch (format) {
    case output_format::wav_pcm16:
      return 2;
    case output_format::wav_pcm24:
      return 3;
    case output_format::wav_float32:
      return 4;
    case output_format::wav_float64:
    case output_format::raw_f64:
      return 8;
    case output_format::csv:
      break;
  }
  return 0;
}

bool is_wav(output_format format) {
  return format != output_format::raw_f64 && format != output_format::csv;
}

bool is_pcm(output_format format) {
  return format == output_format::wav_pcm16 || format == output_format::wav_pcm24;
}

std::string describe_samples(output_format format) {
  const std::string bits = std::to_string(frame_bytes(format) * 8) + "-bit";
  return bits + (is_pcm(format) ? " PCM" : " float");
}

int64_t max_frames(output_format format) {
  if (is_wav(format)) {
    return (int64_t{0xFFFFFFFF} - (header_bytes(format) - 8) - 1) / frame_bytes(format);
  }
  if (format == output_format::raw_f64) {
    return std::numeric_limits<int64_t>::max() / 8;
  }
  return std::numeric_limits<int64_t>::max() / kLongestCsvLine;
}

uint32_t max_wav_rate(output_format format) {
  return 0xFFFFFFFFu / static_cast<uint32_t>(frame_bytes(format));
}

std::unique_ptr<output_writer> make_writer(output_format format, std::FILE* file, bool behind,
                                           std::optional<int64_t> frames, double rate,
                                           const bool (&connected)[kInlets]) {
  if (is_wav(format)) {
    auto w = std::make_unique<wav_writer>(file, behind, format);
    w->mark_header();
    return w->header(frames, rate) ? std::move(w) : nullptr;
  }
  if (format == output_format::raw_f64) {
    return std::make_unique<raw_writer>(file, behind);
  }
  auto w = std::make_unique<csv_writer>(file, behind, rate, connected);
  return w->header() ? std::move(w) : nullptr;
}

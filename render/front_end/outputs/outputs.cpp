// Output writers: WAV and RF64 headers and samples (in the encoding's conversion), raw doubles,
// and CSV lines.
#include "outputs/outputs.h"

#include <fcntl.h>
#include <stdio.h>

#include <cstring>
#include <limits>
#include <string>

#include "command_line/numbers.h"
#include "formats/wav_format.h"
#include "outputs/write_behind.h"

namespace {

// The longest CSV line: a frame number, five doubles of at most 25 characters, commas, line end.
constexpr int64_t kLongestCsvLine = 20 + 5 * 25 + 6;

wav::sample_layout layout_of(const output_format& f) {
  const sample_encoding& e = encoding_of(f);
  return {!e.pcm, e.bytes, f.container == container_id::rf64};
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

// WAV or RF64, of the encoding's samples.
class wav_writer final : public buffered_writer {
 public:
  wav_writer(std::FILE* file, bool behind, const output_format& format)
      : buffered_writer(file, behind), layout_(layout_of(format)), encoding_(encoding_of(format)) {}
  // The sizes for `frames`, or, while the length is not known, the streaming sizes (the
  // largest), which finish() replaces where the file can seek back.
  bool header(std::optional<int64_t> frames, double rate) {
    rate_ = rate;
    open_ended_ = !frames;
    // A chunk of odd size is followed by a pad byte.
    pad_after_ = frames && (*frames * layout_.bytes & 1) != 0 ? *frames : -1;
    // The rate was checked to be a whole number the header holds, byte rate included.
    buffer_ = wav::header(layout_, frames, static_cast<uint32_t>(rate));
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
    if ((written_ * layout_.bytes & 1) != 0) {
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
    buffer_.resize(static_cast<size_t>(count) * static_cast<size_t>(layout_.bytes));
    clipped_ += encoding_.encode(samples, count, buffer_.data());
    written_ += count;
    if (written_ == pad_after_) {
      buffer_ += '\0';
    }
    return flush_buffer();
  }
  int64_t clipped() const override { return clipped_; }

 private:
  wav::sample_layout layout_;
  const sample_encoding& encoding_;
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

std::unique_ptr<output_writer> make_writer(const output_format& format, std::FILE* file,
                                           bool behind, std::optional<int64_t> frames, double rate,
                                           const bool (&connected)[kInlets]) {
  return container_of(format).make(format, file, behind, frames, rate, connected);
}

std::unique_ptr<output_writer> make_wav_writer(const output_format& format, std::FILE* file,
                                               bool behind, std::optional<int64_t> frames,
                                               double rate, const bool (&)[kInlets]) {
  auto w = std::make_unique<wav_writer>(file, behind, format);
  w->mark_header();
  return w->header(frames, rate) ? std::move(w) : nullptr;
}

std::unique_ptr<output_writer> make_raw_writer(const output_format&, std::FILE* file, bool behind,
                                               std::optional<int64_t>, double,
                                               const bool (&)[kInlets]) {
  return std::make_unique<raw_writer>(file, behind);
}

std::unique_ptr<output_writer> make_csv_writer(const output_format&, std::FILE* file, bool behind,
                                               std::optional<int64_t>, double rate,
                                               const bool (&connected)[kInlets]) {
  auto w = std::make_unique<csv_writer>(file, behind, rate, connected);
  return w->header() ? std::move(w) : nullptr;
}

int64_t wav_max_frames(const sample_encoding& e) {
  return wav::max_frames({!e.pcm, e.bytes, false});
}

int64_t rf64_max_frames(const sample_encoding& e) {
  return wav::max_frames({!e.pcm, e.bytes, true});
}

int64_t raw_max_frames(const sample_encoding&) {
  return std::numeric_limits<int64_t>::max() / 8;
}

int64_t csv_max_frames(const sample_encoding&) {
  return std::numeric_limits<int64_t>::max() / kLongestCsvLine;
}

uint32_t wav_max_rate(const sample_encoding& e) {
  return wav::max_rate({!e.pcm, e.bytes, false});
}

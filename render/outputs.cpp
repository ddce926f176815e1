// Output writers: the WAV float header and samples, raw doubles, and CSV lines.
#include "outputs.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Turns blocks of doubles into the bytes of each output format. make_writer picks the class and
// writes the header, if there is one; the caller then passes the blocks in order to write and
// stays the owner of the file, which no writer closes. A WAV header comes before the samples and
// takes its sizes from the frame count given. max_frames and max_wav_rate give the limits within
// which its 32-bit fields do not wrap, and plan_render tests against them beforehand.
constexpr uint16_t kWaveFloat = 3;
// Bytes before the samples of the WAV files written here: RIFF header, an 18-byte fmt chunk,
// a fact chunk and the data chunk's header.
constexpr int64_t kWavHeaderBytes = 12 + (8 + 18) + (8 + 4) + 8;

// Low byte first, as WAV files need, whatever the byte order of the machine; put_u32 writes 48000
// as 80 BB 00 00.
void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Blocks are gathered in a buffer that keeps its capacity, so writing allocates once.
class buffered_writer : public output_writer {
 protected:
  explicit buffered_writer(std::FILE* file) : file_(file) {}
  // The item size is 1, so the result counts bytes and a partial write gives false. The buffer is
  // emptied either way, so a failed block is not tried again. True means only that the C library
  // took the bytes; a full disk may show first when the file is flushed or closed.
  bool flush_buffer() {
    const bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
    buffer_.clear();
    return ok;
  }
  std::FILE* file_;
  std::string buffer_;
};

class wav_writer final : public buffered_writer {
 public:
  wav_writer(std::FILE* file, bool wide) : buffered_writer(file), wide_(wide) {}
  bool header(int64_t frames, double rate) {
    const uint16_t bytes = wide_ ? 8 : 4;
    const uint32_t data_bytes = static_cast<uint32_t>(frames * bytes);
    // The rate was checked to be a whole number the header holds, byte rate included.
    const uint32_t sample_rate = static_cast<uint32_t>(rate);
    buffer_ = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 100 float frames are 400 data bytes, and the
    // field holds 50 + 400 = 450.
    put_u32(buffer_, static_cast<uint32_t>(kWavHeaderBytes - 8 + data_bytes));
    buffer_ += "WAVEfmt ";
    // The float format's chunk carries the 2-byte extension size, and a fact chunk follows.
    put_u32(buffer_, 18);
    put_u16(buffer_, kWaveFloat);
    // One channel, so a frame is one sample and the byte rate below is the sample rate times the
    // sample size.
    put_u16(buffer_, 1);
    put_u32(buffer_, sample_rate);
    put_u32(buffer_, sample_rate * bytes);
    put_u16(buffer_, bytes);
    put_u16(buffer_, static_cast<uint16_t>(bytes * 8));
    // The extension is empty, but its size field belongs to the 18 bytes announced above.
    put_u16(buffer_, 0);
    buffer_ += "fact";
    put_u32(buffer_, 4);
    put_u32(buffer_, static_cast<uint32_t>(frames));
    buffer_ += "data";
    put_u32(buffer_, data_bytes);
    return flush_buffer();
  }
  bool write(const double* samples, int32_t count) override {
    const size_t width = wide_ ? 8 : 4;
    // Sized once for the block and then filled in place: 64 doubles take 512 bytes. An empty block
    // writes nothing and succeeds.
    buffer_.resize(static_cast<size_t>(count) * width);
    for (int32_t i = 0; i < count; ++i) {
      char* at = &buffer_[static_cast<size_t>(i) * width];
      if (wide_) {
        std::memcpy(at, &samples[i], 8);  // little-endian, as on every machine this runs on
      } else {
        const float f = static_cast<float>(samples[i]);
        std::memcpy(at, &f, 4);
      }
    }
    return flush_buffer();
  }

 private:
  bool wide_;
};

class raw_writer final : public output_writer {
 public:
  explicit raw_writer(std::FILE* file) : file_(file) {}
  bool write(const double* samples, int32_t count) override {
    // The file holds the doubles just as they lie in memory, so they go out without a buffer.
    return std::fwrite(samples, sizeof(double), static_cast<size_t>(count), file_) ==
           static_cast<size_t>(count);
  }

 private:
  std::FILE* file_;
};

class csv_writer final : public buffered_writer {
 public:
  csv_writer(std::FILE* file, double rate) : buffered_writer(file), rate_(rate) {}
  bool header() {
    buffer_ = "frame,seconds,output\n";
    return flush_buffer();
  }
  bool write(const double* samples, int32_t count) override {
    // The longest line is 19 digits of frame, two numbers of up to 24 characters, two commas and a
    // newline: 70 characters. A longer format needs a larger array, because n is used unchecked as
    // the length.
    char line[96];
    for (int32_t i = 0; i < count; ++i) {
      // written_ carries the count across blocks, so frames number on from the last call; frame
      // 12000 at 48000 Hz prints 0.25 seconds. 17 digits are enough to read back the same double.
      const int64_t frame = written_ + i;
      const int n =
          std::snprintf(line, sizeof line, "%lld,%.17g,%.17g\n", static_cast<long long>(frame),
                        static_cast<double>(frame) / rate_, samples[i]);
      buffer_.append(line, static_cast<size_t>(n));
    }
    written_ += count;
    return flush_buffer();
  }

 private:
  double rate_;
  int64_t written_ = 0;
};

}  // namespace

int32_t frame_bytes(output_format format) {
  switch (format) {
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
  return format == output_format::wav_float32 || format == output_format::wav_float64;
}

// For 32-bit floats this is (4294967295 - 50) / 4 = 1073741811 frames. The 50 are the header bytes
// that the RIFF size counts along with the data.
int64_t max_frames(output_format format) {
  if (is_wav(format))
    return (int64_t{0xFFFFFFFF} - (kWavHeaderBytes - 8)) / frame_bytes(format);
  if (format == output_format::raw_f64)
    return std::numeric_limits<int64_t>::max() / 8;
  return std::numeric_limits<int64_t>::max();
}

// For WAV formats only: the frame size is the divisor, and it is 0 for CSV. With 8-byte samples
// the result is 536870911.
uint32_t max_wav_rate(output_format format) {
  return 0xFFFFFFFFu / static_cast<uint32_t>(frame_bytes(format));
}

std::unique_ptr<output_writer> make_writer(output_format format, std::FILE* file, int64_t frames,
                                           double rate) {
  switch (format) {
    case output_format::wav_float32:
    case output_format::wav_float64: {
      auto w = std::make_unique<wav_writer>(file, format == output_format::wav_float64);
      // The header is written through the concrete type, as output_writer has no such method; null
      // tells the caller that it failed.
      return w->header(frames, rate) ? std::move(w) : nullptr;
    }
    case output_format::raw_f64:
      return std::make_unique<raw_writer>(file);
    case output_format::csv: {
      auto w = std::make_unique<csv_writer>(file, rate);
      return w->header() ? std::move(w) : nullptr;
    }
  }
  return nullptr;
}

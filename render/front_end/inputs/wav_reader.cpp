// The WAV reader: one chunk walk over a seekable file, bounded by its size, or a forward-only
// stream, a header check that refuses every inconsistency it can see, and block-by-block sample
// decoding through a fixed buffer.
#include "inputs/wav_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files.h"
#include "formats/wav_format.h"

namespace {

using wav::kFormatExtensible;
using wav::kFormatFloat;
using wav::kFormatPcm;
using wav::read_u16;
using wav::read_u32;

// Everything before the samples must lie within this many bytes: the chunks ahead of the data
// are metadata of a few kilobytes in any file that other readers take.
constexpr uint64_t kMaxHeaderBytes = 65536;

constexpr size_t kBufferBytes = 8192;  // a whole number of frames of every accepted width

// A chunk identifier as text: printable ASCII kept, every other byte shown as '?'.
std::string chunk_name(const unsigned char* id) {
  std::string s = "'";
  for (int i = 0; i < 4; ++i) {
    s += (id[i] >= 0x20 && id[i] < 0x7F) ? static_cast<char>(id[i]) : '?';
  }
  return s + "'";
}

std::string hex16(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// The bytes of a WAV file or stream as the chunk walk reads them, in the order it reads them.
class byte_source {
 public:
  virtual ~byte_source() = default;
  // The number of bytes of a file that can be seeked; a forward-only stream's is not known.
  virtual std::optional<uint64_t> size() const = 0;
  // Copies bytes [at, at + n) into `into`; false when they cannot all be read.
  virtual bool get(uint64_t at, size_t n, unsigned char* into) = 0;
  // Goes on to byte `at`, reading what lies before it from a forward-only stream.
  virtual bool pass(uint64_t at) = 0;
};

// A regular file, read through a window onto it, so that a file of many small chunks costs one
// read for every window's worth of them, not one for each.
class seekable_source final : public byte_source {
 public:
  seekable_source(std::FILE* f, uint64_t size) : file_(f), size_(size) {}

  std::optional<uint64_t> size() const override { return size_; }

  // `n` is at most the window's size.
  bool get(uint64_t at, size_t n, unsigned char* into) override {
    if (at < start_ || at - start_ + n > length_) {
      if (!seek_file(file_, at)) {
        return false;
      }
      start_ = at;
      length_ = std::fread(bytes_, 1, sizeof bytes_, file_);
      if (length_ < n) {
        return false;
      }
    }
    std::memcpy(into, bytes_ + (at - start_), n);
    return true;
  }

  bool pass(uint64_t) override { return true; }

 private:
  std::FILE* file_;
  uint64_t size_;
  uint64_t start_ = 0;
  size_t length_ = 0;
  unsigned char bytes_[16384];
};

// A pipe, a FIFO, a device or standard input, read forward only: the bytes `head` already
// taken from it first, then the stream itself.
class forward_source final : public byte_source {
 public:
  forward_source(std::FILE* f, const std::string& head) : file_(f), pending_(head) {}

  std::optional<uint64_t> size() const override { return std::nullopt; }

  bool get(uint64_t at, size_t n, unsigned char* into) override {
    if (!pass(at)) {
      return false;
    }
    const size_t given = std::min(pending_.size(), n);
    std::memcpy(into, pending_.data(), given);
    pending_.erase(0, given);
    position_ += n;
    return std::fread(into + given, 1, n - given, file_) == n - given;
  }

  bool pass(uint64_t at) override {
    unsigned char skipped[4096];
    while (position_ < at) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(at - position_, sizeof skipped));
      if (!get(position_, n, skipped)) {
        return false;
      }
    }
    return true;
  }

 private:
  std::FILE* file_;
  std::string pending_;
  uint64_t position_ = 0;
};

// The checked contents of a format chunk.
struct format_fields {
  uint16_t code;  // PCM or float, the extensible format resolved to its sub-format
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
};

// What is wrong with a chunk header at byte `at`, or "" when it may start a chunk: a chunk is
// named by four printable characters, and a file holds one container, so no container header
// appears inside it.
std::string chunk_header_fault(const unsigned char* header, uint64_t at) {
  for (int i = 0; i < 4; ++i) {
    if (header[i] < 0x20 || header[i] > 0x7E) {
      return "holds no chunk at byte " + std::to_string(at) + " (its name " + chunk_name(header) +
             " is not four printable characters)";
    }
  }
  for (const char* container : {wav::kRiff, wav::kRifx, wav::kRf64, wav::kWave}) {
    if (std::memcmp(header, container, 4) == 0) {
      return "has a second " + chunk_name(header) + " header at byte " + std::to_string(at);
    }
  }
  return "";
}

// What is wrong with a format chunk of `size` bytes before its body is read, or "".
std::string format_chunk_fault(bool have_format, uint32_t size) {
  if (have_format) {
    return "has a second format chunk";
  }
  if (size < wav::kPcmFormatBytes) {
    return "the format chunk is " + std::to_string(size) + " bytes, shorter than the " +
           std::to_string(wav::kPcmFormatBytes) + " it needs";
  }
  return "";
}

// What is wrong with a data chunk of `size` bytes of `frame_bytes`-byte frames, or "".
std::string data_size_fault(uint32_t size, uint32_t frame_bytes) {
  if (size % frame_bytes == 0) {
    return "";
  }
  return "the data chunk's " + std::to_string(size) + " bytes are not a whole number of " +
         std::to_string(frame_bytes) + "-byte frames";
}

// Checks a format chunk's body (`size` bytes, of which the first min(size, 40) are in `body`).
// Returns "" when it describes a mono PCM or float stream this reader decodes, else the fault.
std::string check_format(const unsigned char* body, uint32_t size, format_fields& f) {
  const uint16_t tag = read_u16(body);
  f.channels = read_u16(body + 2);
  f.rate = read_u32(body + 4);
  const uint32_t byte_rate = read_u32(body + 8);
  const uint16_t block_align = read_u16(body + 12);
  f.bits = read_u16(body + 14);
  f.code = tag;
  uint16_t valid_bits = f.bits;
  if (tag == kFormatExtensible) {
    if (size < wav::kExtensibleFormatBytes) {
      return "the extensible format chunk is " + std::to_string(size) +
             " bytes, shorter than the " + std::to_string(wav::kExtensibleFormatBytes) +
             " it needs";
    }
    const uint16_t extension = read_u16(body + 16);
    if (extension < 22) {
      return "the extensible format's extension is " + std::to_string(extension) +
             " bytes, shorter than the 22 it needs";
    }
    valid_bits = read_u16(body + 18);
    f.code = read_u16(body + 24);
    if ((f.code != kFormatPcm && f.code != kFormatFloat) ||
        std::memcmp(body + 26, wav::kGuidTail, sizeof wav::kGuidTail) != 0) {
      return "the extensible format's sub-format is neither PCM nor IEEE float";
    }
  } else if (tag != kFormatPcm && tag != kFormatFloat) {
    return "format " + hex16(tag) + " is neither PCM nor IEEE float";
  }
  if (f.channels == 0) {
    return "the format states 0 channels";
  }
  if (f.channels != 1) {
    return "has " + std::to_string(f.channels) +
           " channels; only mono files are read, files with more channels are refused";
  }
  if (f.rate == 0) {
    return "the sample rate is 0";
  }
  if (f.rate > 0x7FFFFFFFu) {
    return "the sample rate " + std::to_string(f.rate) +
           " is above the largest a reader takes, 2147483647";
  }
  const bool floating = f.code == kFormatFloat;
  const bool known = floating ? (f.bits == 32 || f.bits == 64)
                              : (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
  if (!known) {
    return std::to_string(f.bits) + "-bit " + (floating ? "float" : "PCM") +
           " samples are not read (PCM 8, 16, 24 or 32 bits, float 32 or 64)";
  }
  if (valid_bits == 0 || valid_bits > f.bits || (floating && valid_bits != f.bits)) {
    return std::to_string(valid_bits) + " valid bits do not fit the " + std::to_string(f.bits) +
           "-bit samples";
  }
  const uint32_t frame_bytes = uint32_t(f.channels) * (f.bits / 8u);
  if (block_align != frame_bytes) {
    return "the block align is " + std::to_string(block_align) + " bytes, not the " +
           std::to_string(frame_bytes) + " of one frame";
  }
  const uint64_t expected_rate = uint64_t(f.rate) * block_align;
  if (byte_rate != expected_rate) {
    return "the byte rate is " + std::to_string(byte_rate) + ", not the " +
           std::to_string(expected_rate) + " of " + std::to_string(f.rate) + " frames a second";
  }
  return "";
}

std::string read_fault(std::FILE* f) {
  return std::ferror(f) != 0 ? std::string("cannot read: ") + std::strerror(errno)
                             : std::string("ends inside its header");
}

// What is wrong with a chunk of a file that claims more than the `available` bytes after its
// header, or "".
std::string claim_fault(const std::string& name, uint32_t size, uint64_t available) {
  if (size <= available) {
    return "";
  }
  return "the " + name + " chunk claims " + std::to_string(size) +
         " bytes, but the file holds only " + std::to_string(available) + " after its header";
}

// What is wrong with a file's data chunk of `size` bytes at `body`, or "": it lies within the
// file, holds whole frames and some, is the first, and starts where a reader looks for it.
std::string file_data_fault(uint32_t size, uint64_t body, uint64_t file_size, bool have_data,
                            uint32_t frame_bytes) {
  const uint64_t available = file_size - body;
  if (size > available) {
    return "the data chunk claims " + std::to_string(size) + " bytes, but the file (" +
           std::to_string(file_size) + " bytes) holds only " + std::to_string(available) +
           " after its header";
  }
  const std::string size_fault = data_size_fault(size, frame_bytes);
  if (!size_fault.empty()) {
    return size_fault;
  }
  if (size == 0) {
    return "holds no samples";
  }
  if (have_data) {
    return "has a second data chunk";
  }
  if (body > kMaxHeaderBytes) {
    return "its samples start at byte " + std::to_string(body) +
           "; files whose samples start within the first " + std::to_string(kMaxHeaderBytes) +
           " bytes are read";
  }
  return "";
}

// What the chunk walk found: the format and the data chunk.
struct walked_header {
  format_fields format{};
  uint64_t data_at = 0;
  uint32_t data_size = 0;  // as stated; a stream's may be a placeholder
};

// Walks the chunks of `source` (read from `f`) and returns "" with what it found, or the fault.
// A file's walk covers the whole file, after the data chunk too, so that a second data chunk or
// a chunk claiming more bytes than there are is seen wherever it lies. Every offset and end is
// 64-bit and every step moves forward by at least a chunk header, so the walk ends within the
// file whatever sizes the chunks claim. A stream's walk ends at its data chunk, within the
// bytes a header may take.
std::string walk_chunks(byte_source& source, std::FILE* f, walked_header& found) {
  const std::optional<uint64_t> end = source.size();
  unsigned char riff[12];
  if ((end && *end < 12) || !source.get(0, 12, riff) || std::memcmp(riff, wav::kRiff, 4) != 0 ||
      std::memcmp(riff + 8, wav::kWave, 4) != 0) {
    if (std::ferror(f) != 0) {
      return read_fault(f);
    }
    return end ? "not a WAV file" : "not a WAV stream";
  }
  bool have_format = false, have_data = false;
  uint64_t at = 12;
  while (!end || *end - at >= 8) {
    unsigned char header[8];
    if (!source.get(at, 8, header)) {
      return !end && std::ferror(f) == 0 ? "has no data chunk" : read_fault(f);
    }
    const std::string header_fault = chunk_header_fault(header, at);
    if (!header_fault.empty()) {
      return header_fault;
    }
    const uint32_t size = read_u32(header + 4);
    const uint64_t body = at + 8;
    const uint64_t padded = uint64_t(size) + (size & 1u);  // chunks are padded to even sizes
    if (std::memcmp(header, "data", 4) == 0) {
      if (!have_format) {
        return "has its data chunk before any format chunk";
      }
      if (end) {
        const std::string fault =
            file_data_fault(size, body, *end, have_data, found.format.bits / 8u);
        if (!fault.empty()) {
          return fault;
        }
      }
      have_data = true;
      found.data_at = body;
      found.data_size = size;
      if (!end) {
        return "";  // the samples follow
      }
    } else if (!end && body + padded > kMaxHeaderBytes) {
      return "its samples start beyond byte " + std::to_string(kMaxHeaderBytes) +
             "; files whose samples start within the first " + std::to_string(kMaxHeaderBytes) +
             " bytes are read";
    } else if (std::memcmp(header, "fmt ", 4) == 0) {
      std::string fault = format_chunk_fault(have_format, size);
      if (fault.empty() && end) {
        fault = claim_fault("format", size, *end - body);
      }
      if (!fault.empty()) {
        return fault;
      }
      unsigned char fields[wav::kExtensibleFormatBytes] = {};
      if (!source.get(body, std::min<size_t>(size, sizeof fields), fields) ||
          !source.pass(body + padded)) {
        return read_fault(f);
      }
      fault = check_format(fields, size, found.format);
      if (!fault.empty()) {
        return fault;
      }
      have_format = true;
    } else {
      const std::string fault = end ? claim_fault(chunk_name(header), size, *end - body) : "";
      if (!fault.empty()) {
        return fault;
      }
      if (!source.pass(body + padded)) {
        return read_fault(f);
      }
    }
    at = body + padded;
    if (end && at > *end) {
      break;  // a padding byte missing at the very end
    }
  }
  if (at < *end && *end - at < 8) {
    return "ends inside a chunk header at byte " + std::to_string(at);
  }
  if (!have_format) {
    return "has no format chunk";
  }
  if (!have_data) {
    return "has no data chunk";
  }
  return "";
}

// Decodes `n` stored samples of the width and kind in `info` to doubles.
void decode_samples(const wav_info& info, const unsigned char* buffer, size_t n, double* to) {
  const size_t width = info.bits / 8u;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* s = buffer + i * width;
    double v = 0.0;
    if (info.floating && info.bits == 32) {
      float f;
      std::memcpy(&f, s, 4);
      v = f;
    } else if (info.floating) {
      std::memcpy(&v, s, 8);
    } else if (info.bits == 8) {
      v = (static_cast<int>(s[0]) - 128) / 128.0;  // 8-bit PCM is unsigned
    } else {
      // Sign-extend the little-endian integer, then scale full range to [-1, 1).
      uint32_t raw = 0;
      for (size_t k = 0; k < width; ++k) {
        raw |= static_cast<uint32_t>(s[k]) << (8 * k);
      }
      const uint32_t sign = 1u << (info.bits - 1);
      const int64_t value = static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
      v = static_cast<double>(value) / static_cast<double>(sign);
    }
    to[i] = v;
  }
}

}  // namespace

wav_reader::~wav_reader() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

bool wav_reader::open(const std::string& path, const std::string& shown, std::string& error,
                      std::FILE* stream, const std::string& head) {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  shown_ = shown;
  info_ = wav_info{};
  remaining_ = 0;
  streamed_ = until_end_ = stated_ = regular_ = false;
  std::FILE* f = stream != nullptr ? stream : open_file(path, "rb");
  if (f == nullptr) {
    error = shown + ": cannot open: " + std::strerror(errno);
    return false;
  }
  identity_ = identity_of(f);
  if (is_folder(f)) {
    error = shown + ": is a folder, not a file";
    std::fclose(f);
    return false;
  }
  const std::optional<uint64_t> regular = regular_file_size(f);
  regular_ = regular.has_value();
  streamed_ = !regular || stream != nullptr;
  // Every refusal closes the file and leaves the reader empty.
  const std::string fault = streamed_ ? start_stream(f, head) : start_file(f, *regular);
  if (!fault.empty()) {
    error = shown + ": " + fault;
    std::fclose(f);
    return false;
  }
  file_ = f;
  return true;
}

std::string wav_reader::start_file(std::FILE* f, uint64_t size) {
  // The samples go through the reader's own buffer; a second one in the C library would only
  // copy them again.
  std::setvbuf(f, nullptr, _IONBF, 0);
  seekable_source source(f, size);
  walked_header found;
  const std::string fault = walk_chunks(source, f, found);
  if (!fault.empty()) {
    return fault;
  }
  // Positioned at the first sample, with nothing of the file buffered yet.
  if (!seek_file(f, found.data_at)) {
    return read_fault(f);
  }
  const format_fields& format = found.format;
  info_ = wav_info{format.rate, format.channels, format.bits, format.code == kFormatFloat,
                   found.data_size / (format.bits / 8u)};
  remaining_ = info_.frames;
  return "";
}

std::string wav_reader::start_stream(std::FILE* f, const std::string& head) {
  forward_source source(f, head);
  walked_header found;
  const std::string fault = walk_chunks(source, f, found);
  if (!fault.empty()) {
    return fault;
  }
  // A writer that cannot seek back states 0, the largest size or a guess: the samples run to
  // the stream's end, or to the size stated if that comes first.
  const format_fields& format = found.format;
  const uint32_t size = found.data_size, frame_bytes = format.bits / 8u;
  const bool unstated = size == 0 || size == 0xFFFFFFFFu;
  const std::string size_fault = unstated ? "" : data_size_fault(size, frame_bytes);
  if (!size_fault.empty()) {
    return size_fault;
  }
  until_end_ = true;
  info_ = wav_info{format.rate, format.channels, format.bits, format.code == kFormatFloat,
                   unstated ? 0 : size / frame_bytes};
  remaining_ = unstated ? UINT64_MAX : info_.frames;
  stated_ = !unstated;
  return "";
}

bool wav_reader::read(double* out, size_t count, size_t& got, std::string& error) {
  got = 0;
  if (file_ == nullptr) {
    error = shown_ + ": not open";
    return false;
  }
  const size_t width = info_.bits / 8u;
  const size_t per_buffer = kBufferBytes / width;
  unsigned char buffer[kBufferBytes];
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, remaining_));
  while (got < wanted) {
    const size_t n = std::min(per_buffer, wanted - got);
    const size_t k = std::fread(buffer, width, n, file_);
    if (k != n && until_end_ && std::ferror(file_) == 0) {
      decode_samples(info_, buffer, k, out + got);
      got += k;
      remaining_ = 0;
      return true;
    }
    if (k != n) {
      const uint64_t present = info_.frames - remaining_ + k;
      error = std::ferror(file_) != 0
                  ? shown_ + ": cannot read: " + std::strerror(errno)
                  : shown_ + ": ends after " + std::to_string(present) + " of the " +
                        std::to_string(info_.frames) + " frames its data chunk states";
      return false;
    }
    decode_samples(info_, buffer, n, out + got);
    got += n;
    remaining_ -= n;
  }
  return true;
}

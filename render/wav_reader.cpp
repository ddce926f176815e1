// A WAV signal file read block by block: the chunk walk finds the format and the data chunk
// when the file is opened, and the samples are then decoded in blocks as they are asked for.
#include "wav_reader.h"

#include <cstring>

#include "files.h"

namespace {

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;
// An extensible header keeps the real format code at byte 24 of the chunk body; open() swaps it in
// before it judges the sample format.
constexpr uint16_t kWaveExtensible = 0xFFFE;

// Assembled byte by byte, so neither alignment nor the machine's byte order matters. Each byte is
// widened before its shift, as p[3] << 24 could overflow an int. Bytes 44 AC 00 00 give 44100.
uint32_t read_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t read_u16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool read_exactly(std::FILE* f, void* out, size_t size) {
  return std::fread(out, 1, size, f) == size;
}

}  // namespace

wav_reader::~wav_reader() {
  if (file_ != nullptr)
    std::fclose(file_);
}

// On success the file is left at the first sample byte, where read() carries on without seeking.
bool wav_reader::open(const std::string& path, const std::string& shown, std::string& error) {
  shown_ = shown;
  file_ = open_file(path, "rb");
  if (file_ == nullptr) {
    error = shown + ": cannot open: " + describe_errno();
    return false;
  }
  const std::optional<uint64_t> size = regular_file_size(file_);
  unsigned char head[12];
  if (!size || *size < 12 || !read_exactly(file_, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    error = shown + ": not a WAV file";
    return false;
  }
  bool have_format = false;
  uint16_t format = 0;
  // Chunks are walked by 64-bit offsets, so a chunk size near 4 GiB cannot wrap the walk.
  uint64_t at = 12;
  // Needs room for a whole chunk header, which also keeps the subtraction for `available` from
  // going below zero.
  while (at + 8 <= *size) {
    unsigned char chunk[8];
    if (!seek_file(file_, at) || !read_exactly(file_, chunk, 8))
      break;
    const uint32_t chunk_size = read_u32(chunk + 4);
    const uint64_t available = *size - (at + 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char body[40];
      if (chunk_size < 16 || chunk_size > available)
        break;
      // Each pass seeks to its own offset, so the unread rest of an 18-byte format chunk, for
      // example, does no harm.
      const size_t wanted = chunk_size >= 40 ? 40 : 16;
      if (!read_exactly(file_, body, wanted))
        break;
      format = read_u16(body);
      info_.channels = read_u16(body + 2);
      info_.rate = read_u32(body + 4);
      info_.bits = read_u16(body + 14);
      // Byte 24 is filled only by the 40-byte read. A shorter extensible chunk keeps its code and
      // is refused below as unsupported.
      if (format == kWaveExtensible && chunk_size >= 40)
        format = read_u16(body + 24);
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format)
        break;
      if (info_.channels != 1) {
        error =
            shown + ": has " + std::to_string(info_.channels) + " channels; only mono is supported";
        return false;
      }
      const uint16_t bits = info_.bits;
      // Only whole-byte widths pass, so bits / 8 is never zero in the frame count or in read().
      const bool pcm = format == kWavePcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      const bool floating = format == kWaveFloat && (bits == 32 || bits == 64);
      if (!pcm && !floating) {
        error = shown + ": unsupported sample format (format " + std::to_string(format) + ", " +
                std::to_string(bits) + " bits)";
        return false;
      }
      info_.floating = floating;
      // The smaller of the stated size and the bytes left in the file counts, and a partial last
      // frame is dropped: 1001 bytes of 16-bit samples make 500 frames.
      info_.frames = (chunk_size < available ? chunk_size : available) / (bits / 8);
      if (info_.frames == 0) {
        error = shown + ": holds no samples";
        return false;
      }
      remaining_ = info_.frames;
      return true;
    }
    at += 8 + static_cast<uint64_t>(chunk_size) + (chunk_size & 1);  // padded to even sizes
  }
  error = shown + (have_format ? ": has no sample data" : ": has no format chunk");
  return false;
}

// Until open() succeeds, remaining_ is 0, so the loop that divides by `width` is not entered.
bool wav_reader::read(double* out, size_t count, size_t& got, std::string& error) {
  got = 0;
  const size_t width = info_.bits / 8;
  unsigned char buffer[4096];
  while (got < count && remaining_ > 0) {
    // Whole samples only, so none is split between two blocks: 24-bit data takes 1365 samples,
    // 4095 of the 4096 bytes.
    size_t n = sizeof buffer / width;
    n = n < count - got ? n : count - got;
    n = n < remaining_ ? n : static_cast<size_t>(remaining_);
    if (!read_exactly(file_, buffer, n * width)) {
      error = shown_ + ": cannot read its samples";
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      const unsigned char* s = buffer + i * width;
      double v = 0.0;
      if (info_.floating && info_.bits == 32) {
        float f;
        // Copied because `s` need not be aligned for a float. Float samples are not scaled or
        // clipped.
        std::memcpy(&f, s, 4);
        v = f;
      } else if (info_.floating) {
        std::memcpy(&v, s, 8);
      } else if (info_.bits == 8) {
        v = (static_cast<int>(s[0]) - 128) / 128.0;  // 8-bit PCM is unsigned
      } else {
        // Sign-extend the little-endian integer, then scale full range to [-1, 1).
        uint32_t raw = 0;
        for (size_t k = 0; k < width; ++k)
          raw |= static_cast<uint32_t>(s[k]) << (8 * k);
        const uint32_t sign = 1u << (info_.bits - 1);
        // Flipping the sign bit and subtracting it extends the sign at any width. For 16 bits,
        // 0x8000 becomes 0 - 32768, which scales to -1, and 0xFFFF becomes 32767 - 32768 = -1.
        const int64_t value = static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
        v = static_cast<double>(value) / static_cast<double>(sign);
      }
      out[got + i] = v;
    }
    got += n;
    remaining_ -= n;
  }
  return true;
}

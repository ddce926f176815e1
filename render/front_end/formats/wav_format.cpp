// The WAV and RF64 header: little-endian fields and the chunks before the samples.
#include "formats/wav_format.h"

#include <limits>

namespace wav {

uint16_t read_u16(const unsigned char* p) {
  // The shift binds tighter than the OR, so bytes 34 12 (hex) give 0x1234.
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t read_u32(const unsigned char* p) {
  // Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or
  // more would not fit after a shift by 24.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

void put_u64(std::string& out, uint64_t v) {
  // The low half goes first, which keeps all eight bytes little-endian.
  put_u32(out, static_cast<uint32_t>(v & 0xFFFFFFFF));
  put_u32(out, static_cast<uint32_t>(v >> 32));
}

// Must agree with the bytes `header` appends: 12 + 24 + 8 = 44 for PCM WAV, 12 + 26 + 12 + 8 = 58
// for float, and 36 more for RF64.
int64_t header_bytes(const sample_layout& s) {
  const int64_t ds64 = s.rf64 ? kChunkHeaderBytes + kDs64Bytes : 0;
  const int64_t format = kChunkHeaderBytes + (s.floating ? kFloatFormatBytes : kPcmFormatBytes);
  const int64_t fact = s.floating ? kChunkHeaderBytes + kFactBytes : 0;
  return kRiffHeaderBytes + ds64 + format + fact + kChunkHeaderBytes;
}

int64_t max_frames(const sample_layout& s) {
  // Beyond the samples, a pad byte may follow; the RIFF size counts all but its first 8 bytes.
  const int64_t most_bytes = s.rf64
                                 ? std::numeric_limits<int64_t>::max() - header_bytes(s) - 1
                                 : int64_t{kUnstated} - (header_bytes(s) - kChunkHeaderBytes) - 1;
  // Rounds down to whole frames. For 16-bit PCM WAV, 4294967295 - 36 - 1 = 4294967258 bytes give
  // 2147483629 frames, whose RIFF size, 4294967294, stays below kUnstated.
  return most_bytes / s.bytes;
}

uint32_t max_rate(const sample_layout& s) {
  // Keeps the product `header` writes as the byte rate from wrapping: at 4 bytes a sample the
  // limit is 1073741823.
  return 0xFFFFFFFFu / static_cast<uint32_t>(s.bytes);
}

std::string header(const sample_layout& s, std::optional<int64_t> frames, uint32_t rate) {
  const uint64_t data_bytes = frames
                                  ? static_cast<uint64_t>(*frames) * static_cast<uint64_t>(s.bytes)
                                  : (s.rf64 ? std::numeric_limits<uint64_t>::max() : kUnstated);
  // Three 24-bit frames are 9 bytes, so the pad is 1 and the RIFF size 36 + 9 + 1 = 46, while the
  // data chunk still states 9.
  const uint64_t pad = frames && (data_bytes & 1u) != 0 ? 1 : 0;
  const uint64_t riff_bytes =
      frames ? static_cast<uint64_t>(header_bytes(s)) - kChunkHeaderBytes + data_bytes + pad
             : data_bytes;
  // With no length known this is the same all-ones mark as the sizes, not a number of samples.
  const uint64_t count = frames ? static_cast<uint64_t>(*frames) : data_bytes;
  // RF64 states its sizes in ds64 alone; a stream's stay the largest.
  const auto small = [&](uint64_t v) { return s.rf64 ? kUnstated : static_cast<uint32_t>(v); };
  std::string out = s.rf64 ? kRf64 : kRiff;
  put_u32(out, small(riff_bytes));
  out += kWave;
  if (s.rf64) {
    // ds64 comes before the other chunks, so a reader has the 64-bit sizes before it meets a
    // 32-bit field holding kUnstated.
    out += "ds64";
    put_u32(out, kDs64Bytes);
    put_u64(out, riff_bytes);
    put_u64(out, data_bytes);
    put_u64(out, count);
    put_u32(out, 0);
  }
  out += "fmt ";
  put_u32(out, s.floating ? kFloatFormatBytes : kPcmFormatBytes);
  put_u16(out, s.floating ? kFormatFloat : kFormatPcm);
  put_u16(out, 1);
  put_u32(out, rate);
  put_u32(out, rate * static_cast<uint32_t>(s.bytes));
  // With one channel, a frame is as wide as a sample.
  put_u16(out, static_cast<uint16_t>(s.bytes));
  put_u16(out, static_cast<uint16_t>(s.bytes * 8));
  if (s.floating) {
    // The empty extension's size, the 2 bytes by which the float fmt chunk exceeds the PCM one.
    put_u16(out, 0);
    out += "fact";
    put_u32(out, kFactBytes);
    put_u32(out, small(count));
  }
  // Stays last, since the samples follow its size directly.
  out += "data";
  put_u32(out, small(data_bytes));
  return out;
}

}  // namespace wav

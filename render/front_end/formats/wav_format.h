// The WAV and RF64 layout the reader (inputs/) and the writer (outputs/) share: the format
// codes, the chunk sizes, the little-endian fields, and the header a writer puts before its
// samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wav {

inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kFormatFloat = 3;
inline constexpr uint16_t kFormatExtensible = 0xFFFE;
// The sub-format GUIDs of the extensible format are these 14 bytes after a 2-byte format code.
inline constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

inline constexpr uint32_t kChunkHeaderBytes = 8;  // a name and a 32-bit size
inline constexpr uint32_t kRiffHeaderBytes = 12;  // "RIFF" (or "RF64"), its size, "WAVE"
inline constexpr uint32_t kPcmFormatBytes = 16;
inline constexpr uint32_t kFloatFormatBytes = 18;  // with the extension size, 0
inline constexpr uint32_t kExtensibleFormatBytes = 40;
inline constexpr uint32_t kFactBytes = 4;
// RF64's ds64 chunk: the RIFF size, the data size and the sample count in 64 bits, and the
// length of a table of other sizes, none here.
inline constexpr uint32_t kDs64Bytes = 28;
// A 32-bit size that is not stated: RF64's, whose ds64 chunk holds it, and a stream's, whose
// length its writer did not know.
inline constexpr uint32_t kUnstated = 0xFFFFFFFF;

// The names a container header starts with.
inline constexpr char kRiff[] = "RIFF";
inline constexpr char kRifx[] = "RIFX";
inline constexpr char kRf64[] = "RF64";
inline constexpr char kWave[] = "WAVE";

uint16_t read_u16(const unsigned char* p);
uint32_t read_u32(const unsigned char* p);
void put_u16(std::string& out, uint16_t v);
void put_u32(std::string& out, uint32_t v);
void put_u64(std::string& out, uint64_t v);

// One channel of samples, as the header states them.
struct sample_layout {
  bool floating;  // IEEE float, else integer PCM
  int32_t bytes;  // per sample
  bool rf64;      // the RF64 layout, with 64-bit sizes in a ds64 chunk
};

// Bytes before the samples: the container header, ds64 for RF64, fmt (18 bytes for float, 16
// for PCM), a fact chunk for float, and the data chunk's header.
int64_t header_bytes(const sample_layout& s);
// The largest frame count the sizes hold: 32-bit for WAV, a 63-bit file offset for RF64.
int64_t max_frames(const sample_layout& s);
// The largest rate the header states (its byte rate is 32 bits too).
uint32_t max_rate(const sample_layout& s);
// The header before `frames` frames at `rate` (a whole number the header holds), or a stream's
// while the length is not known: the largest sizes. An odd data size is followed by a pad byte,
// which the RIFF size counts.
std::string header(const sample_layout& s, std::optional<int64_t> frames, uint32_t rate);

}  // namespace wav

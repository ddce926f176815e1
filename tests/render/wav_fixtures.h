// Small WAV files built byte by byte for the reader's tests: well-formed files of every accepted
// sample format with the samples they hold, and a table of malformed ones with their fault.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace wav_fixture {

// Builds the value from shifts, so the low byte comes first on a host of either byte order: 0x1234
// gives 34 12. The string is made from two chars, not a C string, so zero bytes are kept.
inline std::string le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string le32(uint32_t v) {
  return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16));
}

// A chunk whose header states `size`, whatever the body holds; no padding is added.
inline std::string chunk_claiming(const char* id, uint32_t size, const std::string& body) {
  // Exactly four characters of `id` are taken, so it must hold at least four; "fmt " needs its
  // trailing space.
  return std::string(id, 4) + le32(size) + body;
}
// A chunk with its true size, padded to an even length.
inline std::string chunk(const char* id, const std::string& body) {
  // The stated size leaves the padding out: a 3-byte body states 3 but takes 12 bytes with its
  // header.
  return chunk_claiming(id, static_cast<uint32_t>(body.size()), body) +
         (body.size() % 2 != 0 ? std::string(1, '\0') : std::string());
}
// The size counts "WAVE" and the chunks but not the 8 bytes before them, so the file is 12 bytes
// longer than `chunks`.
inline std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// The defaults describe mono 16-bit PCM at 48000 Hz. A test changes one field and `fmt_body`
// derives the rest, so a malformed file differs in the field it is about.
struct format {
  uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t channels = 1;
  uint32_t rate = 48000;
  uint16_t bits = 16;
  // Signed and wider than the field in the file, as is `byte_rate`, so -1 can mean "derive it"
  // while every value the field can hold, 0 included, can still be forced.
  int32_t align = -1;      // -1: channels * bits / 8
  int64_t byte_rate = -1;  // -1: rate * align
  // Extensible only:
  uint16_t code = 1;        // the sub-format's code: 1 PCM, 3 float
  uint16_t valid_bits = 0;  // 0: the container's bits
  bool guid_tail_ok = true;
  uint16_t extension = 22;
};

// Gives 16 bytes for a plain tag, 18 for float and 40 for extensible; callers cut or lengthen the
// result at these offsets. Nothing is checked, since the malformed files need inconsistent fields.
inline std::string fmt_body(const format& f) {
  const uint16_t align = f.align >= 0 ? static_cast<uint16_t>(f.align)
                                      : static_cast<uint16_t>(f.channels * f.bits / 8);
  // Derived from the align actually written, so forcing align to 4 gives 192000 and leaves the
  // align as the only fault. The product wraps at 32 bits: rate 0x80000000 with align 2 gives 0.
  const uint32_t byte_rate =
      f.byte_rate >= 0 ? static_cast<uint32_t>(f.byte_rate) : f.rate * uint32_t(align);
  std::string b =
      le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(byte_rate) + le16(align) + le16(f.bits);
  if (f.tag == 0xFFFE) {
    static const unsigned char tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The sub-format GUID is the 2-byte code followed by a fixed 14-byte tail. Changing its last
    // byte keeps an accepted code in a GUID that is not accepted, so a reader that looks at the
    // code alone is caught.
    std::string guid = le16(f.code) + std::string(reinterpret_cast<const char*>(tail), 14);
    if (!f.guid_tail_ok)
      guid[15] = 0x72;
    // `extension` changes only the stated size; the 22 bytes after it are written regardless.
    b += le16(f.extension) + le16(f.valid_bits != 0 ? f.valid_bits : f.bits) + le32(4) + guid;
  } else if (f.tag == 3) {
    b += le16(0);  // the float format's empty extension
  }
  return b;
}

// With the default format the samples start at byte 44 (12 + 24 + 8), which is where the offsets
// in the malformed messages come from.
inline std::string wav(const format& f, const std::string& data) {
  return riff(chunk("fmt ", fmt_body(f)) + chunk("data", data));
}

// Copies the bits unchanged, so infinities, subnormals and the sign of zero survive. The bytes are
// in host order, so the host must be little-endian for them to match the file format.
inline std::string float32_bytes(float v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
inline std::string float64_bytes(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}

// A readable file and what it holds.
struct good {
  // Becomes part of a file name in the oracle test, so it must be unique and valid in a path.
  std::string name;
  std::string bytes;
  uint32_t rate;
  uint16_t bits;
  bool floating;
  std::vector<double> samples;
};

inline format extensible(uint16_t code, uint16_t bits, uint16_t valid_bits = 0) {
  format f;
  f.tag = 0xFFFE;
  f.code = code;
  f.bits = bits;
  f.valid_bits = valid_bits;
  return f;
}

inline std::vector<good> good_files() {
  const double kInf = std::numeric_limits<double>::infinity();
  // The literals below pass their length because they contain zero bytes, at which a plain C
  // string would end.
  std::vector<good> g;
  // Each integer width at its extremes and around zero; values are exact fractions.
  const std::string pcm8("\x00\x01\x7F\x80\xFF", 5);  // odd length: padded
  // 8-bit samples are unsigned around 128: 0x7F is (127 - 128) / 128 = -1/128, and 0x80 is 0.
  const std::vector<double> pcm8_values = {-1.0, -127.0 / 128, -1.0 / 128, 0.0, 127.0 / 128};
  const std::string pcm16("\x00\x80\xFF\xFF\x00\x00\x01\x00\xFF\x7F", 10);
  // The wider samples are signed and divided by 2^(bits - 1): 00 80 is -32768, giving -1.0, while
  // the top value stays just below 1.0.
  const std::vector<double> pcm16_values = {-1.0, -1.0 / 32768, 0.0, 1.0 / 32768, 32767.0 / 32768};
  const std::string pcm24("\x00\x00\x80\xFF\xFF\xFF\x00\x00\x00\xFF\xFF\x7F", 12);
  const std::vector<double> pcm24_values = {-1.0, -1.0 / 8388608, 0.0, 8388607.0 / 8388608};
  const std::string pcm32("\x00\x00\x00\x80\xFF\xFF\xFF\xFF\x01\x00\x00\x00\xFF\xFF\xFF\x7F", 16);
  const std::vector<double> pcm32_values = {-1.0, -1.0 / 2147483648.0, 1.0 / 2147483648.0,
                                            2147483647.0 / 2147483648.0};
  // The `f` suffixes matter: 0.1f widened to double converts back to the same float, whereas 0.1
  // would not equal what the file holds. -2.5 and infinity show that samples are not clamped.
  const std::vector<double> float_values = {0.1f, -2.5f, kInf, 1e-40f, -0.0};
  std::string f32, f64;
  for (double v : float_values)
    f32 += float32_bytes(static_cast<float>(v));
  const std::vector<double> double_values = {0.1, -1e300, -kInf, 4.9e-324, 3.0};
  for (double v : double_values)
    f64 += float64_bytes(v);

  struct kind {
    const char* name;
    uint16_t code, bits;
    std::string data;
    std::vector<double> values;
  };
  const kind kinds[] = {
      {"pcm8", 1, 8, pcm8, pcm8_values},     {"pcm16", 1, 16, pcm16, pcm16_values},
      {"pcm24", 1, 24, pcm24, pcm24_values}, {"pcm32", 1, 32, pcm32, pcm32_values},
      {"float32", 3, 32, f32, float_values}, {"float64", 3, 64, f64, double_values}};
  // Each kind is written twice, with a plain and an extensible header, and must decode to the same
  // values.
  for (const kind& k : kinds) {
    format plain;
    plain.tag = k.code;
    plain.bits = k.bits;
    g.push_back(
        {std::string(k.name) + "_plain", wav(plain, k.data), 48000, k.bits, k.code == 3, k.values});
    g.push_back({std::string(k.name) + "_extensible", wav(extensible(k.code, k.bits), k.data),
                 48000, k.bits, k.code == 3, k.values});
  }
  // 20 valid bits in a 24-bit container decode as the container.
  g.push_back({"pcm24_in_20_valid_bits", wav(extensible(1, 24, 20), pcm24), 48000, 24, false,
               pcm24_values});
  // Chunks the reader skips, one of odd size with its padding byte, and an unusual rate.
  format f;
  f.rate = 7;
  g.push_back({"skipped_chunks_rate_7",
               riff(chunk("JUNK", std::string(3, 'j')) + chunk("fmt ", fmt_body(f)) +
                    chunk("LIST", "INFOabcd") + chunk("data", pcm16) + chunk("id3 ", "x")),
               7, 16, false, pcm16_values});
  // An odd chunk between the format and the data, with its padding byte.
  g.push_back(
      {"odd_list_before_data",
       riff(chunk("fmt ", fmt_body(format{})) + chunk("LIST", "INF") + chunk("data", pcm16)), 48000,
       16, false, pcm16_values});
  // More chunks than the reader's header window holds, headers straddling its edges, and the
  // samples within the first 64 KiB.
  std::string many;
  // Bodies of 0 to 6 bytes make chunks of 8 to 14 bytes, 17138 for the run. Two runs come before
  // the data, so the samples start at byte 34320 (12 + 17138 + 24 + 17138 + 8), under the 65536
  // limit.
  for (int i = 0; i < 1500; ++i)
    many += chunk("JUNK", std::string(size_t(i % 7), 'j'));
  g.push_back({"six_thousand_chunks",
               riff(many + chunk("fmt ", fmt_body(format{})) + many + chunk("data", pcm16) + many +
                    many + many),
               48000, 16, false, pcm16_values});
  // A format chunk longer than it needs, an odd data chunk at the end without its padding byte.
  format longer;
  longer.bits = 8;
  g.push_back({"long_format_unpadded_end",
               riff(chunk("fmt ", fmt_body(longer) + std::string(6, '\0')) +
                    chunk_claiming("data", 5, pcm8)),
               48000, 8, false, pcm8_values});
  return g;
}

// A file the reader refuses, and a part of the one-line message that names the fault.
struct malformed {
  std::string name;
  std::string bytes;
  std::string fault;
};

inline std::vector<malformed> malformed_files() {
  // Two 16-bit samples, 1 and 2. After `fmt16` and their own header they end at byte 48, where the
  // rows that append something report their fault.
  const std::string two_frames("\x01\x00\x02\x00", 4);
  const std::string fmt16 = chunk("fmt ", fmt_body(format{}));
  std::vector<malformed> m;
  // Applies one change to a fresh default format and wraps valid data in it, so no row inherits
  // another's change.
  auto with = [&](const char* name, auto change, const char* fault) {
    format f;
    change(f);
    m.push_back({name, wav(f, two_frames), fault});
  };
  m.push_back({"empty", "", "not a WAV file"});
  m.push_back({"not_riff", "RIFX" + le32(4) + "WAVE", "not a WAV file"});
  m.push_back({"not_wave", "RIFF" + le32(4) + "AVI ", "not a WAV file"});
  // A 64-byte file whose JUNK chunk claims nearly 4 GiB: a 32-bit walk would wrap.
  m.push_back({"junk_claims_4_gib",
               riff(chunk_claiming("JUNK", 0xFFFFFFF8u, std::string(44, '\0'))),
               "'JUNK' chunk claims 4294967288 bytes"});
  m.push_back({"short_format",
               riff(chunk("fmt ", fmt_body(format{}).substr(0, 14)) + chunk("data", two_frames)),
               "the format chunk is 14 bytes, shorter than the 16"});
  m.push_back({"format_past_end", riff(chunk_claiming("fmt ", 40, fmt_body(format{}))),
               "the format chunk claims 40 bytes"});
  m.push_back({"data_past_end", riff(fmt16 + chunk_claiming("data", 1000, two_frames)),
               "the data chunk claims 1000 bytes, but the file (48 bytes) holds only 4"});
  m.push_back({"data_before_format", riff(chunk("data", two_frames) + fmt16),
               "data chunk before any format chunk"});
  m.push_back({"no_format", riff(chunk("LIST", "INFO")), "has no format chunk"});
  m.push_back({"no_data", riff(fmt16 + chunk("LIST", "INFO")), "has no data chunk"});
  // Only the first 12 bytes of the inner file are kept: its RIFF header without a chunk.
  m.push_back({"nested_riff",
               riff(fmt16 + chunk("data", two_frames) + riff(chunk("data", "")).substr(0, 12)),
               "has a second 'RIFF' header at byte 48"});
  m.push_back({"cut_inside_a_chunk_header", riff(fmt16 + chunk("data", two_frames) + "LIST"),
               "ends inside a chunk header at byte 48"});
  // The samples start at 12 + 8 + 65536 + 24 + 8 = 65588.
  m.push_back(
      {"samples_past_64_kib",
       riff(chunk("JUNK", std::string(65536, 'j')) + fmt16 + chunk("data", two_frames)),
       "its samples start at byte 65588; files whose samples start within the first 65536"});
  m.push_back(
      {"two_formats", riff(fmt16 + fmt16 + chunk("data", two_frames)), "a second format chunk"});
  m.push_back({"empty_data", wav(format{}, ""), "holds no samples"});
  // The data chunk states 3 bytes and gets a padding byte, so the fault lies in the stated size,
  // not in a cut file.
  m.push_back({"partial_frame", wav(format{}, two_frames.substr(0, 3)),
               "3 bytes are not a whole number of 2-byte frames"});
  with(
      "stereo", [](format& f) { f.channels = 2; }, "has 2 channels; only mono");
  with(
      "six_channels_extensible",
      [](format& f) {
        // Replaces the whole format, so any other field must be set after it.
        f = extensible(1, 16);
        f.channels = 6;
      },
      "has 6 channels; only mono");
  with(
      "no_channels", [](format& f) { f.channels = 0; }, "0 channels");
  with(
      "rate_0", [](format& f) { f.rate = 0; }, "the sample rate is 0");
  with(
      "rate_2_to_the_31", [](format& f) { f.rate = 0x80000000u; },
      "the sample rate 2147483648 is above the largest a reader takes, 2147483647");
  with(
      "block_align_4", [](format& f) { f.align = 4; }, "the block align is 4 bytes, not the 2");
  with(
      "byte_rate_wrong", [](format& f) { f.byte_rate = 48000; },
      "the byte rate is 48000, not the 96000");
  with(
      "pcm_12_bits", [](format& f) { f.bits = 12; }, "12-bit PCM");
  with(
      "pcm_0_bits", [](format& f) { f.bits = 0; }, "0-bit PCM");
  with(
      "float_16_bits",
      [](format& f) {
        f.tag = 3;
        f.bits = 16;
      },
      "16-bit float");
  with(
      "adpcm", [](format& f) { f.tag = 2; }, "format 0x0002 is neither PCM nor IEEE float");
  with(
      "extensible_adpcm", [](format& f) { f = extensible(2, 16); },
      "sub-format is neither PCM nor IEEE float");
  with(
      "extensible_foreign_guid",
      [](format& f) {
        f = extensible(1, 16);
        f.guid_tail_ok = false;
      },
      "sub-format is neither PCM nor IEEE float");
  with(
      "extensible_valid_bits_above_container", [](format& f) { f = extensible(1, 16, 20); },
      "20 valid bits do not fit the 16-bit samples");
  // Float samples must use the full container, unlike the 20-in-24 integer file that is accepted
  // above.
  with(
      "extensible_float_valid_bits_24", [](format& f) { f = extensible(3, 32, 24); },
      "24 valid bits do not fit the 32-bit samples");
  with(
      "extensible_short_extension",
      [](format& f) {
        f = extensible(1, 16);
        f.extension = 10;
      },
      "extension is 10 bytes, shorter than the 22");
  format cut = extensible(1, 16);
  // 24 bytes end just before the sub-format GUID, and the chunk states that true size, so the file
  // is otherwise well formed.
  m.push_back({"extensible_format_cut_short",
               riff(chunk("fmt ", fmt_body(cut).substr(0, 24)) + chunk("data", two_frames)),
               "the extensible format chunk is 24 bytes, shorter than the 40"});
  return m;
}

// Binary mode keeps the bytes as they are, and an empty string makes an empty file and succeeds.
inline bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // `fclose` stands first so that the file is closed even after a short write; it also reports
  // errors that appear only when buffered bytes are flushed.
  return std::fclose(f) == 0 && ok;
}

}  // namespace wav_fixture

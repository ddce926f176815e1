// Signal files in, result files out.
#include "files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "utf8.h"

namespace {

std::string describe_errno() {
  return std::strerror(errno);
}

uint32_t read_u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t read_u16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Doubles are stored little-endian, as on every machine this program runs on.
void put_double(char* out, double v) {
  std::memcpy(out, &v, sizeof v);
}

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;
constexpr uint16_t kWaveExtensible = 0xFFFE;

bool read_whole_file(const std::string& path, std::string& bytes, std::string& error) {
  std::FILE* f = open_file(path, "rb");
  if (f == nullptr) {
    error = path + ": cannot open: " + describe_errno();
    return false;
  }
  char buffer[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    error = path + ": cannot read";
    return false;
  }
  return true;
}

bool decode_wav(const std::string& path, const std::string& bytes, std::vector<double>& samples,
                std::string& error) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) {
    error = path + ": not a WAV file";
    return false;
  }
  bool have_format = false;
  uint16_t format = 0, channels = 0, bits = 0;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = read_u32(b + at + 4);
    const unsigned char* body = b + at + 8;
    const size_t available = bytes.size() - (at + 8);
    if (std::memcmp(b + at, "fmt ", 4) == 0) {
      if (size < 16 || size > available)
        break;
      format = read_u16(body);
      channels = read_u16(body + 2);
      bits = read_u16(body + 14);
      if (format == kWaveExtensible && size >= 40)
        format = read_u16(body + 24);
      have_format = true;
    } else if (std::memcmp(b + at, "data", 4) == 0) {
      if (!have_format)
        break;
      if (channels != 1) {
        error = path + ": has " + std::to_string(channels) + " channels; only mono is supported";
        return false;
      }
      const bool pcm = format == kWavePcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      const bool floating = format == kWaveFloat && (bits == 32 || bits == 64);
      if (!pcm && !floating) {
        error = path + ": unsupported sample format (format " + std::to_string(format) + ", " +
                std::to_string(bits) + " bits)";
        return false;
      }
      const size_t width = bits / 8;
      const size_t length = std::min<size_t>(size, available) / width;
      samples.resize(length);
      for (size_t i = 0; i < length; ++i) {
        const unsigned char* s = body + i * width;
        double v = 0.0;
        if (floating && bits == 32) {
          float f;
          std::memcpy(&f, s, 4);
          v = f;
        } else if (floating) {
          std::memcpy(&v, s, 8);
        } else if (bits == 8) {
          v = (static_cast<int>(s[0]) - 128) / 128.0;  // 8-bit PCM is unsigned
        } else {
          // Sign-extend the little-endian integer, then scale full range to [-1, 1).
          uint32_t raw = 0;
          for (size_t k = 0; k < width; ++k)
            raw |= static_cast<uint32_t>(s[k]) << (8 * k);
          const uint32_t sign = 1u << (bits - 1);
          const int64_t value = static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
          v = static_cast<double>(value) / static_cast<double>(sign);
        }
        samples[i] = v;
      }
      if (samples.empty()) {
        error = path + ": holds no samples";
        return false;
      }
      return true;
    }
    at += 8 + size + (size & 1);  // chunks are padded to even sizes
  }
  error = path + (have_format ? ": has no sample data" : ": has no format chunk");
  return false;
}

std::string wav_header(output_format format, int64_t frames, double rate) {
  const uint16_t bits = format == output_format::wav_float64 ? 64 : 32;
  const uint32_t data_bytes = static_cast<uint32_t>(frames * (bits / 8));
  // The float format's chunk has the 2-byte extension size, and a fact chunk follows.
  const uint32_t sample_rate = static_cast<uint32_t>(rate + 0.5);
  std::string h = "RIFF";
  put_u32(h, 4 + (8 + 18) + (8 + 4) + (8 + data_bytes));
  h += "WAVEfmt ";
  put_u32(h, 18);
  put_u16(h, kWaveFloat);
  put_u16(h, 1);
  put_u32(h, sample_rate);
  put_u32(h, sample_rate * (bits / 8));
  put_u16(h, bits / 8);
  put_u16(h, bits);
  put_u16(h, 0);
  h += "fact";
  put_u32(h, 4);
  put_u32(h, static_cast<uint32_t>(frames));
  h += "data";
  put_u32(h, data_bytes);
  return h;
}

}  // namespace

std::FILE* open_file(const std::string& path, const char* mode) {
#ifdef _WIN32
  return _wfopen(widen_utf8(path).c_str(), widen_utf8(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

bool remove_file(const std::string& path) {
#ifdef _WIN32
  return DeleteFileW(widen_utf8(path).c_str()) != 0;
#else
  return std::remove(path.c_str()) == 0;
#endif
}

bool rename_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExW(widen_utf8(from).c_str(), widen_utf8(to).c_str(), MOVEFILE_REPLACE_EXISTING) !=
         0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

std::string file_extension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string e = path.substr(dot);
  for (char& c : e)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

bool read_signal_file(const std::string& path, std::vector<double>& samples, std::string& error) {
  const std::string extension = file_extension(path);
  if (extension != ".wav" && extension != ".f64") {
    error = path + ": unsupported file type (use .wav or .f64)";
    return false;
  }
  std::string bytes;
  if (!read_whole_file(path, bytes, error))
    return false;
  if (extension == ".wav")
    return decode_wav(path, bytes, samples, error);
  if (bytes.empty()) {
    error = path + ": holds no samples";
    return false;
  }
  if (bytes.size() % sizeof(double) != 0) {
    error = path + ": size is not a whole number of 8-byte doubles";
    return false;
  }
  samples.resize(bytes.size() / sizeof(double));
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  return true;
}

output_file::~output_file() {
  discard();
}

bool output_file::open(const std::string& path, output_format format, int64_t frames, double rate,
                       std::string& error) {
  if ((format == output_format::wav_float32 || format == output_format::wav_float64) &&
      frames * (format == output_format::wav_float64 ? 8 : 4) > 0xFFFFFF00LL) {
    error = path + ": too long for a WAV file (use .f64)";
    return false;
  }
  path_ = path;
  format_ = format;
  rate_ = rate;
  written_ = 0;
  // The temporary name sits beside the target, so the final rename stays on one file system.
  temporary_ = path + ".partial";
  file_ = open_file(temporary_, "wb");
  if (file_ == nullptr) {
    error = path + ": cannot write: " + describe_errno();
    return false;
  }
  std::string header;
  if (format == output_format::wav_float32 || format == output_format::wav_float64) {
    header = wav_header(format, frames, rate);
  } else if (format == output_format::csv) {
    header = "frame,seconds,output\n";
  }
  if (!header.empty() && std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
    error = path + ": cannot write: " + describe_errno();
    discard();
    return false;
  }
  return true;
}

bool output_file::write(const double* samples, int32_t count, std::string& error) {
  std::string chunk;
  if (format_ == output_format::csv) {
    char line[96];
    for (int32_t i = 0; i < count; ++i) {
      const int64_t frame = written_ + i;
      std::snprintf(line, sizeof line, "%lld,%.17g,%.17g\n", static_cast<long long>(frame),
                    static_cast<double>(frame) / rate_, samples[i]);
      chunk += line;
    }
  } else if (format_ == output_format::wav_float32) {
    chunk.resize(static_cast<size_t>(count) * 4);
    for (int32_t i = 0; i < count; ++i) {
      const float f = static_cast<float>(samples[i]);
      std::memcpy(&chunk[static_cast<size_t>(i) * 4], &f, 4);
    }
  } else {
    chunk.resize(static_cast<size_t>(count) * 8);
    for (int32_t i = 0; i < count; ++i)
      put_double(&chunk[static_cast<size_t>(i) * 8], samples[i]);
  }
  written_ += count;
  if (std::fwrite(chunk.data(), 1, chunk.size(), file_) != chunk.size()) {
    error = path_ + ": cannot write: " + describe_errno();
    return false;
  }
  return true;
}

bool output_file::commit(std::string& error) {
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed || !rename_file(temporary_, path_)) {
    error = path_ + ": cannot write: " + describe_errno();
    remove_file(temporary_);
    temporary_.clear();
    return false;
  }
  temporary_.clear();
  return true;
}

void output_file::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    remove_file(temporary_);
    temporary_.clear();
  }
}

bool write_text_file(const std::string& path, const std::string& text, std::string& error) {
  const std::string temporary = path + ".partial";
  std::FILE* f = open_file(temporary, "wb");
  if (f == nullptr) {
    error = path + ": cannot write: " + describe_errno();
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || !rename_file(temporary, path)) {
    error = path + ": cannot write: " + describe_errno();
    remove_file(temporary);
    return false;
  }
  return true;
}

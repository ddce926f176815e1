// Signal sources: ramps and sines computed from the frame number, constants, and files
// streamed through a reader of their format.
#include "inputs/inputs.h"

#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command_line/numbers.h"
#include "errors.h"
#include "files.h"
#include "formats/containers.h"
#include "inputs/wav_reader.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) {
      return parts;
    }
    at = next + 1;
  }
}

double finite_value(const std::string& option, const std::string& whole, const std::string& part,
                    const char* what) {
  const std::optional<double> v = parse_value(part);
  if (!v || !std::isfinite(*v)) {
    throw usage_error{option + " " + whole + ": " + what + " '" + part +
                      "' is not a finite number"};
  }
  return *v;
}

// A ramp's samples: the fraction of start + frame * hz / rate, each step the one IEEE operation
// written. Frames up to 2^53 are whole doubles, so the first frame plus k is the frame exactly.
void fill_ramp_scalar(double* out, int32_t count, double first, double start, double hz,
                      double rate) {
  for (int32_t k = 0; k < count; ++k) {
    const double v = start + (first + static_cast<double>(k)) * hz / rate;
    out[k] = v - std::floor(v);
  }
}

// The same four frames at a time: the frames step by 4.0, exactly, and the floor is the one
// exact rounding instruction.
__attribute__((target("avx2"))) void fill_ramp_avx2(double* out, int32_t count, double first,
                                                    double start, double hz, double rate) {
  const __m256d starts = _mm256_set1_pd(start), hzs = _mm256_set1_pd(hz),
                rates = _mm256_set1_pd(rate), four = _mm256_set1_pd(4.0);
  __m256d frame = _mm256_add_pd(_mm256_set1_pd(first), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d v = _mm256_add_pd(starts, _mm256_div_pd(_mm256_mul_pd(frame, hzs), rates));
    _mm256_storeu_pd(out + k, _mm256_sub_pd(v, _mm256_floor_pd(v)));
    frame = _mm256_add_pd(frame, four);
  }
  fill_ramp_scalar(out + k, count - k, first + static_cast<double>(k), start, hz, rate);
}

void fill_ramp(double* out, int32_t count, double first, double start, double hz, double rate) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  (avx2 ? fill_ramp_avx2 : fill_ramp_scalar)(out, count, first, start, hz, rate);
}

constexpr int64_t kExactFrames = int64_t{1} << 53;

// Ramps and sines take the cycle position as the fraction of frame * hz / rate, so they stay
// exact over long renderings.
void generate_ramp(const source_spec& s, double* out, int32_t count, int64_t start, double rate) {
  if (start + count <= kExactFrames) {
    fill_ramp(out, count, static_cast<double>(start), s.start, s.hz, rate);
    return;
  }
  for (int32_t k = 0; k < count; ++k) {
    const double v = s.start + static_cast<double>(start + k) * s.hz / rate;
    out[k] = v - std::floor(v);
  }
}

void generate_sine(const source_spec& s, double* out, int32_t count, int64_t start, double rate) {
  for (int32_t k = 0; k < count; ++k) {
    double cycles = static_cast<double>(start + k) * s.hz / rate;
    cycles -= std::floor(cycles);
    out[k] = s.center + s.depth * std::sin(kTwoPi * cycles);
  }
}

void generate_constant(const source_spec& s, double* out, int32_t count, int64_t, double) {
  std::fill(out, out + count, s.value);
}

using generator = void (*)(const source_spec&, double*, int32_t, int64_t, double);
using parser = void (*)(source_spec&, const std::string& option,
                        const std::vector<std::string>& parts);

void parse_none(source_spec& s, const std::string& option, const std::vector<std::string>& parts) {
  if (parts.size() != 1) {
    throw usage_error{option + " " + as_typed(s.text) + ": expected none"};
  }
}

void parse_ramp(source_spec& s, const std::string& option, const std::vector<std::string>& parts) {
  if (parts.size() < 2 || parts.size() > 3) {
    throw usage_error{option + " " + as_typed(s.text) + ": expected ramp:HZ[:START]"};
  }
  s.hz = finite_value(option, s.text, parts[1], "frequency");
  s.start = parts.size() == 3 ? finite_value(option, s.text, parts[2], "start") : 0.0;
}

void parse_sine(source_spec& s, const std::string& option, const std::vector<std::string>& parts) {
  if (parts.size() != 4) {
    throw usage_error{option + " " + as_typed(s.text) + ": expected sine:HZ:CENTER:DEPTH"};
  }
  s.hz = finite_value(option, s.text, parts[1], "frequency");
  s.center = finite_value(option, s.text, parts[2], "center");
  s.depth = finite_value(option, s.text, parts[3], "depth");
}

void parse_constant(source_spec& s, const std::string& option,
                    const std::vector<std::string>& parts) {
  const std::optional<double> v = parts.size() == 2 ? parse_value(parts[1]) : std::nullopt;
  if (!v) {
    throw usage_error{option + " " + as_typed(s.text) +
                      ": expected const:V with V a number, nan, inf or -inf"};
  }
  s.value = *v;
}

// TYPE:FILE: the file or stream after the prefix, read as TYPE whatever its name and first bytes.
void parse_typed(source_spec& s, const std::string& option, const std::vector<std::string>& parts) {
  if (parts.size() > 1) {
    s.path = s.text.substr(parts[0].size() + 1);
  }
  if (s.path.empty()) {
    throw usage_error{option + " " + as_typed(s.text) + ": expected " + parts[0] + ":FILE"};
  }
  s.read_as = parts[0] == "wav"   ? source_spec::encoding::wav
              : parts[0] == "f64" ? source_spec::encoding::f64
                                  : source_spec::encoding::f32;
}

// One form of SRC: the word it starts with (none for the forms told by a file's name), how the
// help shows it, what the rest of it says, and, for a generated signal, its samples.
struct source_form {
  const char* word;
  source_spec::kind type;
  const char* syntax;
  const char* help;  // lines after the first start with a newline
  parser parse;
  generator generate;
};

constexpr source_form kSourceForms[] = {
    {"ramp", source_spec::kind::ramp, "ramp:HZ[:START]",
     "a 0..1 ramp of HZ cycles a second, starting at the\nphase START (default 0)", parse_ramp,
     generate_ramp},
    {"sine", source_spec::kind::sine, "sine:HZ:CENTER:DEPTH", "CENTER + DEPTH sin(2 pi HZ t)",
     parse_sine, generate_sine},
    {"const", source_spec::kind::constant, "const:V",
     "V at every sample (V may be nan, inf or -inf)", parse_constant, generate_constant},
    {nullptr, source_spec::kind::file, "FILE.wav", "a mono WAV file, PCM or float", nullptr,
     nullptr},
    {nullptr, source_spec::kind::file, "FILE.f64", "raw little-endian doubles", nullptr, nullptr},
    {nullptr, source_spec::kind::file, "-",
     "standard input (one inlet at most): a WAV stream, told\nby its RIFF header, else raw doubles",
     nullptr, nullptr},
    {nullptr, source_spec::kind::file, "/dev/stdin, /dev/fd/N, a FIFO or a device, by any name",
     "a stream, read as -", nullptr, nullptr},
    {"wav", source_spec::kind::file, "wav:FILE", "FILE (or -, or a stream) read as WAV",
     parse_typed, nullptr},
    {"f64", source_spec::kind::file, "f64:FILE", "FILE (or -, or a stream) read as raw doubles",
     parse_typed, nullptr},
    {"f32", source_spec::kind::file, "f32:FILE",
     "FILE (or -, or a stream) read as raw little-endian\nfloat32", parse_typed, nullptr},
    {"none", source_spec::kind::none, "none", "no signal: the inlet is unconnected", parse_none,
     nullptr},
};

// A generated signal's row names the function that makes its samples; no other row has one.
constexpr bool each_generated_form_has_its_generator() {
  for (const source_form& f : kSourceForms) {
    const bool generated = f.type != source_spec::kind::file && f.type != source_spec::kind::none;
    if (generated != (f.generate != nullptr)) {
      return false;
    }
  }
  return true;
}
static_assert(each_generated_form_has_its_generator(),
              "a generated form's row names its generator");

// The sources a refusal offers: the forms that start with a word, then files, then the type
// prefixes ("ramp:HZ[:START], ..., none, a .wav or .f64 file, ..., TYPE:FILE with TYPE wav, ...").
std::string offered_sources() {
  std::vector<std::string> forms, types;
  for (const source_form& f : kSourceForms) {
    if (f.word == nullptr) {
      continue;
    }
    if (f.parse == parse_typed) {
      types.emplace_back(f.word);
    } else {
      forms.emplace_back(f.syntax);
    }
  }
  return listed(", ", ", ", forms) +
         ", a .wav or .f64 file, or - for standard input, or TYPE:FILE with TYPE " +
         listed(", ", " or ", types);
}

// A generated signal: its form's generator, chosen once.
class generated_input final : public signal_input {
 public:
  explicit generated_input(const source_spec& s) : s_(s) {
    for (const source_form& f : kSourceForms) {
      if (f.type == s.type && f.generate != nullptr) {
        generate_ = f.generate;
      }
    }
  }
  bool fill(double* out, int32_t count, int64_t start, double rate, std::string&) override {
    generate_(s_, out, count, start, rate);
    return true;
  }

 private:
  source_spec s_;
  generator generate_ = generate_constant;
};

std::string too_short(const std::string& shown, int64_t got, int64_t wanted) {
  return shown + ": ends after " + std::to_string(got) + " samples, fewer than the " +
         std::to_string(wanted) + " frames to render";
}

// Raw little-endian doubles or float32, from a regular file (its length known at once) or from a
// pipe or device (read until it ends).
class raw_input final : public signal_input {
 public:
  explicit raw_input(source_spec::encoding e) : float32_(e == source_spec::encoding::f32) {}
  ~raw_input() override {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  // `stream` is standard input, whose first bytes may already have been read into `head`.
  // `shown` names the source in messages: the option and the source as typed.
  void open(const std::string& shown, const std::string& path, std::FILE* stream = nullptr,
            const std::string& head = "") {
    shown_ = shown;
    file_ = stream != nullptr ? stream : open_file(path, "rb");
    head_ = head;
    if (file_ == nullptr) {
      throw usage_error{shown_ + ": cannot open: " + describe_errno()};
    }
    if (is_folder(file_)) {
      throw usage_error{shown_ + ": is a folder, not a file"};
    }
    identity_ = identity_of(file_);
    device_ = is_device_file(file_);
    std::optional<uint64_t> size = regular_file_size(file_);
    if (size && stream != nullptr) {
      // A stream from a regular file holds what lies after its offset, the bytes read ahead
      // included.
      const off_t at = ftello(file_);
      const uint64_t start = at < 0 ? 0 : static_cast<uint64_t>(at) - head.size();
      size = *size - std::min(*size, start);
    }
    if (size) {
      if (*size == 0) {
        throw usage_error{shown_ + ": holds no samples"};
      }
      if (*size % width() != 0) {
        throw usage_error{shown_ + ": size is not a whole number of " +
                          (float32_ ? "4-byte floats" : "8-byte doubles")};
      }
      frames_ = static_cast<int64_t>(*size / width());
    }
  }
  bool fill(double* out, int32_t count, int64_t start, double, std::string& error) override {
    // The bytes read ahead to tell the kind of standard input come first.
    const size_t wanted = static_cast<size_t>(count) * width();
    char* into = reinterpret_cast<char*>(out);
    size_t got = std::min(head_.size(), wanted);
    std::memcpy(into, head_.data(), got);
    head_.erase(0, got);
    got += std::fread(into + got, 1, wanted - got, file_);
    if (float32_) {
      widen_floats(out, static_cast<int32_t>(got / width()));
    }
    if (got == wanted) {
      return true;
    }
    if (std::ferror(file_) == 0 && got % width() == 0 &&
        ends_here(out, count, start, static_cast<int64_t>(got / width()))) {
      return true;
    }
    error = std::ferror(file_) ? shown_ + ": cannot read: " + describe_errno()
                               : too_short(shown_, start + static_cast<int64_t>(got / width()),
                                           std::max(expected_, start + count));
    return false;
  }
  std::optional<int64_t> frames() const override { return frames_; }
  bool is_file() const override { return true; }
  std::optional<file_identity> identity() const override { return identity_; }

 private:
  size_t width() const { return float32_ ? sizeof(float) : sizeof(double); }
  // The `n` floats read into the front of `out`, each made the double of its value, from the
  // last: double k covers floats 2k and 2k+1, read by then.
  static void widen_floats(double* out, int32_t n) {
    const char* bytes = reinterpret_cast<const char*>(out);
    for (int32_t k = n - 1; k >= 0; --k) {
      float f;
      std::memcpy(&f, bytes + static_cast<size_t>(k) * sizeof f, sizeof f);
      out[k] = static_cast<double>(f);
    }
  }
  bool float32_;
  std::FILE* file_ = nullptr;
  std::string shown_, head_;
  std::optional<int64_t> frames_;
  std::optional<file_identity> identity_;
};

class wav_input final : public signal_input {
 public:
  void open(const std::string& shown, const std::string& path, std::FILE* stream = nullptr,
            const std::string& head = "") {
    shown_ = shown;
    std::string error;
    if (!reader_.open(path, shown_, error, stream, head)) {
      throw usage_error{error};
    }
    device_ = is_device_file(stream != nullptr ? stream : reader_.file());
  }
  bool fill(double* out, int32_t count, int64_t start, double, std::string& error) override {
    size_t got = 0;
    if (!reader_.read(out, static_cast<size_t>(count), got, error)) {
      return false;
    }
    if (got == static_cast<size_t>(count) ||
        ends_here(out, count, start, static_cast<int64_t>(got))) {
      return true;
    }
    error =
        too_short(shown_, start + static_cast<int64_t>(got), std::max(expected_, start + count));
    return false;
  }
  std::optional<int64_t> frames() const override {
    if (!reader_.length_known()) {
      return std::nullopt;
    }
    return static_cast<int64_t>(reader_.info().frames);
  }
  std::optional<uint32_t> rate() const override { return reader_.info().rate; }
  bool is_file() const override { return true; }
  std::optional<file_identity> identity() const override { return reader_.identity(); }

 private:
  wav_reader reader_;
  std::string shown_;
};

// The names of the containers a stream may start as that are neither WAV nor raw doubles.
struct container_magic {
  const char* magic;
  const char* name;
};
constexpr container_magic kOtherContainers[] = {{"RF64", "an RF64 (64-bit WAV)"},
                                                {"RIFX", "a RIFX (big-endian WAV)"},
                                                {"FORM", "an AIFF"},
                                                {"fLaC", "a FLAC"},
                                                {"OggS", "an Ogg"},
                                                {"caff", "a CAF"},
                                                {".snd", "an AU"}};

// A stream: standard input ("-"), a descriptor by name (/dev/stdin, /dev/fd/3), a FIFO or a
// device. Unless a type prefix set it, the first four bytes tell a WAV stream ("RIFF") from raw
// doubles; another container is refused by name.
std::unique_ptr<signal_input> open_stream(const std::string& shown, const std::string& path,
                                          source_spec::encoding read_as) {
  std::FILE* in = nullptr;
  if (path != "-") {
    in = open_file(path, "rb");
    if (in == nullptr) {
      throw usage_error{shown + ": cannot open: " + describe_errno()};
    }
  } else {
    const int flags = fcntl(0, F_GETFL);
    const int fd = flags < 0 || (flags & O_ACCMODE) == O_WRONLY ? -1 : fcntl(0, F_DUPFD_CLOEXEC, 3);
    in = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (in == nullptr) {
      if (fd < 0) {
        errno = EBADF;  // closed, or open for writing only
      } else {
        close(fd);
      }
      throw usage_error{shown + ": cannot read standard input: " + describe_errno()};
    }
  }
  char head[4];
  const size_t n = std::fread(head, 1, sizeof head, in);
  if (std::ferror(in) != 0) {
    const std::string why = describe_errno();
    std::fclose(in);
    throw usage_error{shown + ": cannot read: " + why};
  }
  const std::string first(head, n);
  if (read_as == source_spec::encoding::told) {
    for (const container_magic& c : kOtherContainers) {
      if (first == c.magic) {
        std::fclose(in);
        throw usage_error{shown + ": starts as " + c.name +
                          " stream, which is not read (WAV streams start with RIFF)"};
      }
    }
    read_as = first == "RIFF" ? source_spec::encoding::wav : source_spec::encoding::f64;
  }
  if (read_as == source_spec::encoding::wav) {
    auto w = std::make_unique<wav_input>();
    w->open(shown, path, in, first);
    return w;
  }
  auto f = std::make_unique<raw_input>(read_as);
  f->open(shown, path, in, first);
  return f;
}

// The type a file is read as: its prefix's, else its extension's.
source_spec::encoding encoding_of(const source_spec& spec) {
  if (spec.read_as != source_spec::encoding::told) {
    return spec.read_as;
  }
  return file_extension(spec.path) == ".wav" ? source_spec::encoding::wav
                                             : source_spec::encoding::f64;
}

// Whether a file source is read as a stream: standard input, a descriptor, FIFO or device, and,
// without a prefix, a name that is neither .wav nor .f64.
bool opens_as_stream(const source_spec& spec) {
  if (spec.path == "-") {
    return true;
  }
  if (spec.read_as != source_spec::encoding::told) {
    return names_a_stream(spec.path);
  }
  return file_extension(spec.path) != ".wav" && file_extension(spec.path) != ".f64";
}

}  // namespace

std::string source_forms_help() {
  constexpr size_t kSyntaxWidth = 22;
  std::string h;
  for (const source_form& f : kSourceForms) {
    std::string line = std::string("    ") + f.syntax;
    if (line.size() + 2 > 4 + kSyntaxWidth) {
      h += line + ": " + f.help + "\n";
      continue;
    }
    line.resize(4 + kSyntaxWidth, ' ');
    for (const char* c = f.help; *c != '\0'; ++c) {
      line += *c == '\n' ? "\n" + std::string(4 + kSyntaxWidth, ' ') : std::string(1, *c);
    }
    h += line + "\n";
  }
  return h;
}

std::vector<std::string> source_form_syntaxes() {
  std::vector<std::string> syntaxes;
  for (const source_form& f : kSourceForms) {
    syntaxes.emplace_back(f.syntax);
  }
  return syntaxes;
}

source_spec parse_source(const std::string& option, const std::string& text) {
  source_spec s;
  s.text = text;
  const std::vector<std::string> parts = split(text, ':');
  for (const source_form& f : kSourceForms) {
    if (f.word != nullptr && parts[0] == f.word) {
      s.type = f.type;
      f.parse(s, option, parts);
      return s;
    }
  }
  // Anything else names a file, or a stream by any name.
  const std::string extension = file_extension(text);
  if (text != "-" && extension != ".wav" && extension != ".f64" && !names_a_stream(text)) {
    throw usage_error{option + " " + as_typed(text) + ": not a source: use " + offered_sources()};
  }
  s.type = source_spec::kind::file;
  s.path = text;
  return s;
}

std::unique_ptr<signal_input> open_input(const std::string& option, const source_spec& spec) {
  if (spec.type == source_spec::kind::none) {
    return nullptr;
  }
  if (spec.type != source_spec::kind::file) {
    return std::make_unique<generated_input>(spec);
  }
  const std::string shown = option + " " + as_typed(spec.text);
  if (opens_as_stream(spec)) {
    return open_stream(shown, spec.path, spec.read_as);
  }
  if (encoding_of(spec) == source_spec::encoding::wav) {
    auto w = std::make_unique<wav_input>();
    w->open(shown, spec.path);
    return w;
  }
  auto f = std::make_unique<raw_input>(encoding_of(spec));
  f->open(shown, spec.path);
  return f;
}

// The libsndfile writer: the file's descriptor handed to libsndfile, each block converted by
// the encoding into its codes and given as whole-scale integers or as floats.
#include "outputs/sndfile_writer.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int64_t kFlacFrameLimit = (int64_t{1} << 36) - 1;
constexpr int64_t kAiffHeaderAllowance = 1024;
constexpr uint32_t kFlacMaxRate = 655350;

// libsndfile's sub-format for an encoding; a new encoding without its case fails the build.
int subformat_of(encoding_id id) {
  switch (id) {
    case encoding_id::pcm16:
      return SF_FORMAT_PCM_16;
    case encoding_id::pcm24:
      return SF_FORMAT_PCM_24;
    case encoding_id::float32:
      return SF_FORMAT_FLOAT;
    case encoding_id::float64:
      return SF_FORMAT_DOUBLE;
  }
  return 0;  // no encoding: libsndfile refuses the format
}

class sndfile_writer final : public output_writer {
 public:
  explicit sndfile_writer(const sample_encoding& encoding) : encoding_(encoding) {}
  ~sndfile_writer() override {
    if (file_ != nullptr) {
      sf_close(file_);
    }
  }
  sndfile_writer(const sndfile_writer&) = delete;
  sndfile_writer& operator=(const sndfile_writer&) = delete;

  // Opens libsndfile on the descriptor under `file`, which holds nothing yet.
  bool open(int major, std::FILE* file, double rate) {
    if (std::fflush(file) != 0) {
      return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);  // a whole number within the row's limit
    info.channels = 1;
    info.format = major | subformat_of(encoding_.id);
    file_ = sf_open_fd(fileno(file), SFM_WRITE, &info, SF_FALSE);
    if (file_ == nullptr) {
      return failed(sf_error(nullptr));
    }
    // No PEAK chunk: it holds the time of writing, so two runs would differ.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
  }

  bool write(const double* samples, const double* const (&)[kInlets], int32_t count) override {
    codes_.resize(size_t(count) * size_t(encoding_.bytes));
    clipped_ += encoding_.encode(samples, count, codes_.data());
    return (encoding_.pcm ? write_pcm(count) : write_float(count)) || failed(sf_error(file_));
  }

  int64_t clipped() const override { return clipped_; }

  bool finish() override {
    const int status = sf_close(file_);
    file_ = nullptr;
    return status == 0 || failed(status);
  }

 private:
  // PCM codes as integers of full scale 2^31, which libsndfile shifts back exactly.
  bool write_pcm(int32_t count) {
    whole_.resize(size_t(count));
    const int32_t width = encoding_.bytes;
    for (int32_t i = 0; i < count; ++i) {
      uint32_t code = 0;
      for (int32_t k = 0; k < width; ++k) {
        code |= uint32_t(static_cast<unsigned char>(codes_[size_t(i * width + k)])) << (8 * k);
      }
      whole_[size_t(i)] = static_cast<int>(code << (32 - 8 * width));
    }
    return sf_write_int(file_, whole_.data(), count) == count;
  }

  // Float codes as they are: libsndfile stores a float file's floats unscaled.
  bool write_float(int32_t count) {
    if (encoding_.bytes == 8) {
      doubles_.resize(size_t(count));
      std::memcpy(doubles_.data(), codes_.data(), codes_.size());
      return sf_write_double(file_, doubles_.data(), count) == count;
    }
    singles_.resize(size_t(count));
    std::memcpy(singles_.data(), codes_.data(), codes_.size());
    return sf_write_float(file_, singles_.data(), count) == count;
  }

  // False, with errno telling why: the system's, or EIO for a fault of libsndfile's own.
  static bool failed(int sndfile_error) {
    if (sndfile_error != SF_ERR_SYSTEM || errno == 0) {
      errno = EIO;
    }
    return false;
  }

  const sample_encoding& encoding_;
  SNDFILE* file_ = nullptr;
  std::string codes_;
  std::vector<int> whole_;
  std::vector<float> singles_;
  std::vector<double> doubles_;
  int64_t clipped_ = 0;
};

std::unique_ptr<output_writer> make_sndfile_writer(int major, const output_format& format,
                                                   std::FILE* file, double rate) {
  auto w = std::make_unique<sndfile_writer>(encoding_of(format));
  return w->open(major, file, rate) ? std::move(w) : nullptr;
}

}  // namespace

std::unique_ptr<output_writer> make_flac_writer(const output_format& format, std::FILE* file, bool,
                                                std::optional<int64_t>, double rate,
                                                const bool (&)[kInlets]) {
  return make_sndfile_writer(SF_FORMAT_FLAC, format, file, rate);
}

std::unique_ptr<output_writer> make_aiff_writer(const output_format& format, std::FILE* file, bool,
                                                std::optional<int64_t>, double rate,
                                                const bool (&)[kInlets]) {
  return make_sndfile_writer(SF_FORMAT_AIFF, format, file, rate);
}

int64_t flac_max_frames(const sample_encoding&) {
  return kFlacFrameLimit;
}

int64_t aiff_max_frames(const sample_encoding& e) {
  return (int64_t{0xFFFFFFFF} - kAiffHeaderAllowance) / e.bytes;
}

uint32_t flac_max_rate(const sample_encoding&) {
  return kFlacMaxRate;
}

uint32_t sndfile_max_rate(const sample_encoding&) {
  return static_cast<uint32_t>(std::numeric_limits<int>::max());
}

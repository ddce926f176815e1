// A differential fuzz target: the WAV reader against libsndfile on fuzzer-made files. A file
// that libsndfile refuses must be refused by the reader too; where both read a file, the rate,
// frame count and samples (by bits) must agree. Any difference aborts.
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inputs/wav_reader.h"
#include "sndfile_scale.h"

namespace {

struct memory {
  const uint8_t* data;
  sf_count_t size, at;
};

sf_count_t length_of(void* m) {
  return static_cast<memory*>(m)->size;
}
sf_count_t seek_in(sf_count_t offset, int whence, void* p) {
  memory* m = static_cast<memory*>(p);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size;
  if (base + offset < 0)
    return -1;  // past the end is allowed, as in a file; reads there find nothing
  return m->at = base + offset;
}
sf_count_t read_from(void* into, sf_count_t count, void* p) {
  memory* m = static_cast<memory*>(p);
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, m->size - m->at));
  std::copy(m->data + m->at, m->data + m->at + n, static_cast<uint8_t*>(into));
  m->at += n;
  return n;
}
sf_count_t write_to(const void*, sf_count_t, void*) {
  return 0;
}
sf_count_t position_of(void* p) {
  return static_cast<memory*>(p)->at;
}

int memory_file() {
  static const int fd = memfd_create("wav_oracle_fuzz", 0);
  if (fd < 0)
    std::abort();
  return fd;
}

bool same(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

void differ(const char* what) {
  std::fprintf(stderr, "wav_oracle_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader first: a file it refuses satisfies the rule whatever libsndfile does with it
  // (and libsndfile can take for ever over a chunk size that the reader refuses at once).
  const int fd = memory_file();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  wav_reader reader;
  std::string error;
  if (!reader.open("/proc/self/fd/" + std::to_string(fd), "input.wav", error))
    return 0;

  // libsndfile also interprets metadata chunks that the reader skips unread, refuses files for
  // their contents and can take for ever over a malformed list: such files say nothing about
  // how the two read samples, so they are not asked about.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const char* metadata : {"LIST", "PEAK", "smpl"}) {
    if (bytes.find(metadata) != std::string::npos)
      return 0;
  }

  memory m{data, static_cast<sf_count_t>(size), 0};
  SF_VIRTUAL_IO io{length_of, seek_in, read_from, write_to, position_of};
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &m);
  if (sf == nullptr)
    differ("libsndfile refuses a file the reader reads");
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
    if (uint32_t(info.samplerate) != reader.info().rate)
      differ("rates differ");
    if (uint64_t(info.frames) != reader.info().frames)
      differ("frame counts differ");
    const int subformat = info.format & SF_FORMAT_SUBMASK;
    const double full_scale = sndfile_full_scale(subformat);
    if (full_scale == 0.0 && subformat != SF_FORMAT_FLOAT && subformat != SF_FORMAT_DOUBLE)
      differ("libsndfile reads another sample format");
    if (full_scale != 0.0)
      sf_command(sf, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    const size_t n = static_cast<size_t>(reader.info().frames);
    std::vector<double> theirs(n), mine(n);
    if (sf_readf_double(sf, theirs.data(), info.frames) != info.frames)
      differ("libsndfile reads fewer frames");
    size_t got = 0;
    if (!reader.read(mine.data(), n, got, error) || got != n)
      differ("the reader reads fewer frames");
    for (size_t i = 0; i < n; ++i) {
      const double t = full_scale != 0.0 ? theirs[i] / full_scale : theirs[i];
      if (!same(t, mine[i]))
        differ("samples differ");
    }
  }
  sf_close(sf);
  return 0;
}

// Support for the battery of whole-module checks: instances through the stand-in host, the
// guarded block call that every block of the battery goes through, random inputs, the short
// and long sizes of each item, and the figures each item prints.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "module.h"
#include "procedure.h"
#include "shaper.h"
#include "standin.h"

namespace battery {

// VELMO_BATTERY_LONG=1 in the environment selects the full sizes; otherwise every item runs
// a scaled-down version that takes seconds, also under Wine and under the sanitizers.
bool long_run();
template <class T>
T sized(T short_size, T long_size) {
  return long_run() ? long_size : short_size;
}

// The connection counts handed to a preparation, one per signal inlet.
struct counts {
  int16_t phase, point1, point2;
};

// Pattern numbers 0..7: bit 0 the phase, bit 1 Point 1, bit 2 Point 2. The counts of a
// pattern's connected inlets are drawn from 1, 3 and -1 (only zero or non-zero matters).
counts counts_of_pattern(int pattern, std::mt19937& rng);
// A non-zero count is a connection.
connection_pattern pattern_of(counts c);
// The pattern of the counts that the last preparation stored in the record.
connection_pattern pattern_of(const shaper_state& record);
std::string describe(counts c);

// An instance of velmo~, freed when it goes out of scope.
class instance {
 public:
  explicit instance(const std::string& arguments);
  // From an argument list as a box holds it, for values no box text types (a NaN number).
  instance(int32_t count, host_argument* arguments);
  ~instance();
  instance(const instance&) = delete;
  instance& operator=(const instance&) = delete;
  void* get() const { return x_; }
  shaper_state state() const { return record_fields(x_); }
  // Returns the number of renderers the instance registered.
  int32_t prepare(counts c, double sample_rate = 48000.0, int32_t max_frames = 8192);

 private:
  void* x_;
};

// The inputs of one block: `frames` samples each. An input the record's pattern does not use
// is handed to the module as a null pointer, whatever is given here.
struct block_inputs {
  const double* phase = nullptr;
  const double* point1 = nullptr;
  const double* point2 = nullptr;
};

// Guard samples on each side of every buffer handed to the module.
inline constexpr int32_t kGuardFrames = 64;
// A signalling NaN with its own payload: no arithmetic result is a signalling NaN, so an output
// sample that still holds it was not written.
double marker();

// The buffers of one guarded block call: a copy of each input the pattern uses (null for the
// others) and an output pre-filled with the marker, each between two runs of marker guard
// samples. With `alias` 0..2 the output is that input's copy instead, made even if the pattern
// does not use it. Under AddressSanitizer the guards are also poisoned (unless `poison` is
// false), so that reading them stops the program.
class guarded_block {
 public:
  guarded_block(connection_pattern pattern, const block_inputs& in, int32_t frames, int alias,
                bool poison = true);
  ~guarded_block();
  guarded_block(const guarded_block&) = delete;
  guarded_block& operator=(const guarded_block&) = delete;

  double** inputs() { return inputs_; }
  double** outputs() { return outputs_; }
  const double* result() const { return outputs_[0]; }
  // The first broken rule, or an empty text: every output sample written (unless the output
  // is an input), every guard sample and every input sample bit-unchanged.
  std::string violations();

 private:
  struct buffer {
    std::vector<double> memory;  // guard, frames samples, guard
    const double* original = nullptr;
    double* data() { return memory.data() + kGuardFrames; }
  };
  void unpoison();

  int32_t frames_;
  int alias_;
  bool poisoned_ = false;
  buffer in_[3];
  buffer out_;
  double* inputs_[3] = {nullptr, nullptr, nullptr};
  double* outputs_[1] = {nullptr};
};

// One block through the host's block call with guarded buffers; the samples go to `out`
// (which may be null when frames is 0). Also fails when the block changed the instance record
// or made a call into the host. Counts towards the figures.
testing::AssertionResult render_block(void* x, const block_inputs& in, int32_t frames, double* out,
                                      int alias = -1);

// The reference: the literal procedure on the record as it stands, with its stored pattern.
void reference_block(const shaper_state& record, const block_inputs& in, int32_t frames,
                     double* out);

// Samples that differ (by bit pattern, any NaN equal to any NaN); the first one's index goes
// to `first` when it is not null.
int64_t mismatches(const double* want, const double* got, int64_t n, int64_t* first = nullptr);

// Values with which the shaper takes its unusual branches: NaNs, infinities, signed zeros,
// subnormals, the largest doubles, values next to 0 and 1, and whole numbers beyond 32 bits.
const std::vector<double>& special_values();
// A random value: `special_percent` percent of the time a special one, otherwise uniform in
// [-3, 3].
double random_value(std::mt19937& rng, int special_percent = 25);
std::vector<double> random_values(std::mt19937& rng, int64_t n, int special_percent = 25);
// A block size: 80 % 2..4096 frames, 10 % 1, 5 % 0 and 5 % 8192.
int32_t random_block_size(std::mt19937& rng);

// The figures of one item, printed when it ends: blocks and samples rendered through the host
// since it started, messages delivered, mismatches found and the time taken.
class figures {
 public:
  explicit figures(std::string item);
  ~figures();
  figures(const figures&) = delete;
  figures& operator=(const figures&) = delete;
  void messages(int64_t n) { messages_ += n; }
  void mismatches(int64_t n) { mismatches_ += n; }
  void note(const std::string& text) { notes_ += ", " + text; }

 private:
  std::string item_;
  int64_t blocks_at_start_, samples_at_start_;
  int64_t messages_ = 0, mismatches_ = 0;
  std::string notes_;
  std::chrono::steady_clock::time_point start_;
};

// Every battery test: the module is loaded, and no block call made a call into the host.
class fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace battery

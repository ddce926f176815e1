// Support for the battery: instances, the guarded block call, random inputs and the figures.
#include "battery.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "bits.h"
#include "dispatch.h"
#include "forced_width.h"
#include "module.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer a poisoned range makes the very load or store that touches it end in a
// report, so a stray read is caught as well; comparing guard values afterwards can reveal writes
// alone.
#define BATTERY_POISON(p, bytes) ASAN_POISON_MEMORY_REGION(p, bytes)
#define BATTERY_UNPOISON(p, bytes) ASAN_UNPOISON_MEMORY_REGION(p, bytes)
#else
// Without the sanitizer the arguments are still evaluated and cast to void, so they count as used
// and the callers need no conditional code of their own.
#define BATTERY_POISON(p, bytes) ((void)(p), (void)(bytes))
#define BATTERY_UNPOISON(p, bytes) ((void)(p), (void)(bytes))
#endif

namespace battery {

namespace {

// Arithmetic on a signalling NaN gives a quiet one, so no computed result can have these bits; a
// sample that still has them was never written, or was copied from a marker.
constexpr uint64_t kMarkerBits = 0x7FF4B1A5C0DE7E57ULL;  // quiet bit clear: signalling

// Totals since the program started, raised only by render_block and never reset; figures subtracts
// the values it found at its start. They are plain integers, so blocks must be counted from one
// thread at a time.
int64_t blocks_rendered = 0;
int64_t samples_rendered = 0;

bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Copies the whole instance record, as long as its class declares it, so that a comparison also
// notices changes in fields the tests do not know by name.
std::vector<unsigned char> record_bytes(const void* x) {
  const auto size = static_cast<size_t>(standin_class_instance_size(standin_instance_class(x)));
  std::vector<unsigned char> bytes(size);
  std::memcpy(bytes.data(), x, size);
  return bytes;
}

}  // namespace

// The environment is read on the first call and the answer kept; any value other than exactly "1"
// means a short run.
bool long_run() {
  static const bool on = [] {
    const char* v = std::getenv("VELMO_BATTERY_LONG");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  return on;
}

// Bit 0 of the pattern stands for phase, bit 1 for point1 and bit 2 for point2. Pattern 5 (binary
// 101) gives phase and point2 a count of 1, 3 or -1 and leaves point1 at 0. A clear bit draws
// nothing from the generator.
counts counts_of_pattern(int pattern, std::mt19937& rng) {
  static constexpr int16_t kConnected[] = {1, 3, -1};
  auto draw = [&](int bit) -> int16_t {
    return (pattern >> bit) & 1 ? kConnected[std::uniform_int_distribution<int>(0, 2)(rng)] : 0;
  };
  // Declarators are evaluated from left to right, so the draws come in a fixed order and a seed
  // gives the same counts again.
  const int16_t phase = draw(0), point1 = draw(1), point2 = draw(2);
  return counts{phase, point1, point2};
}

// Any nonzero count is a connection, -1 included.
connection_pattern pattern_of(counts c) {
  return connection_pattern{c.phase != 0, c.point1 != 0, c.point2 != 0};
}

connection_pattern pattern_of(const shaper_state& record) {
  return connection_pattern{record.input_connected != 0, record.point1_connected != 0,
                            record.point2_connected != 0};
}

std::string describe(counts c) {
  return "counts {" + std::to_string(c.phase) + ", " + std::to_string(c.point1) + ", " +
         std::to_string(c.point2) + "}";
}

instance::instance(const std::string& arguments)
    : x_(standin_new_instance(velmo_module().cls, arguments.c_str())) {
  if (x_ == nullptr) {
    ADD_FAILURE() << "creation failed for \"" << arguments << "\"";
    std::abort();  // nothing of a test can go on without its instance
  }
}

instance::instance(int32_t count, host_argument* arguments)
    : x_(standin_new_instance_with(velmo_module().cls, count, arguments)) {
  if (x_ == nullptr) {
    ADD_FAILURE() << "creation failed for a list of " << count << " arguments";
    std::abort();
  }
}

instance::~instance() {
  standin_free_instance(x_);
}

// Returns the number of renderers registered, 1 when all is well and 0 when the instance is not
// live. The local list may end with this call, since standin_prepare hands the module a copy.
int32_t instance::prepare(counts c, double sample_rate, int32_t max_frames) {
  const int16_t list[3] = {c.phase, c.point1, c.point2};
  return standin_prepare(x_, list, 3, sample_rate, max_frames);
}

double marker() {
  return std::bit_cast<double>(kMarkerBits);
}

// Each buffer is kGuardFrames markers, the block's samples, then kGuardFrames markers again. A
// negative frame count is held as 0, which leaves two adjoining guards and no samples.
guarded_block::guarded_block(connection_pattern pattern, const block_inputs& in, int32_t frames,
                             int alias, bool poison)
    : frames_(frames < 0 ? 0 : frames), alias_(alias) {
  const double* given[3] = {in.phase, in.point1, in.point2};
  const bool used[3] = {pattern.phase, pattern.point1, pattern.point2};
  const auto n = static_cast<size_t>(frames_);
  // Fills everything with markers before copying the source over the middle. With no source the
  // middle keeps its markers, by which violations() later finds output samples that were not
  // written.
  auto make = [&](buffer& b, const double* source) {
    b.memory.assign(n + 2 * kGuardFrames, marker());
    b.original = source;
    if (source != nullptr && n > 0) {
      std::memcpy(b.data(), source, n * sizeof(double));
    }
  };
  // An input that is not connected gets no buffer, unless it is the aliased one, which must exist
  // because the output is written into it.
  for (int i = 0; i < 3; ++i) {
    if (used[i] || i == alias) {
      make(in_[i], given[i]);
      inputs_[i] = in_[i].data();
    }
  }
  if (alias >= 0 && alias < 3) {
    outputs_[0] = inputs_[alias];
  } else {
    make(out_, nullptr);
    outputs_[0] = out_.data();
  }
  // Poisoning has to come last, since filling the buffers writes to the guards.
  if (poison) {
    for (buffer* b : {&in_[0], &in_[1], &in_[2], &out_}) {
      if (!b->memory.empty()) {
        BATTERY_POISON(b->memory.data(), kGuardFrames * sizeof(double));
        BATTERY_POISON(b->data() + n, kGuardFrames * sizeof(double));
      }
    }
    poisoned_ = true;
  }
}

// Runs before the vectors are destroyed, so their memory goes back to the allocator without
// poison.
guarded_block::~guarded_block() {
  unpoison();
}

void guarded_block::unpoison() {
  if (!poisoned_) {
    return;
  }
  for (buffer* b : {&in_[0], &in_[1], &in_[2], &out_}) {
    if (!b->memory.empty()) {
      BATTERY_UNPOISON(b->memory.data(), b->memory.size() * sizeof(double));
    }
  }
  poisoned_ = false;
}

// Lifts the poison first, because the checks read the guards themselves. Returns the first fault
// found, inputs before output, or an empty string.
std::string guarded_block::violations() {
  unpoison();
  static const char* const kNames[3] = {"phase input", "Point 1 input", "Point 2 input"};
  auto check_guards = [&](const buffer& b, const char* name) -> std::string {
    const size_t n = static_cast<size_t>(frames_);
    for (size_t i = 0; i < static_cast<size_t>(kGuardFrames); ++i) {
      if (!same_bits(b.memory[i], marker())) {
        return std::string(name) + ": guard sample " + std::to_string(i) + " before the block " +
               "became " + describe_double(b.memory[i]);
      }
      // With 4 frames and i = 0 this is memory[kGuardFrames + 4], the sample right after the last
      // frame.
      const double after = b.memory[kGuardFrames + n + i];
      if (!same_bits(after, marker())) {
        return std::string(name) + ": guard sample " + std::to_string(i) + " after the block " +
               "became " + describe_double(after);
      }
    }
    return "";
  };
  for (int i = 0; i < 3; ++i) {
    buffer& b = in_[i];
    if (b.memory.empty()) {
      continue;
    }
    if (std::string v = check_guards(b, kNames[i]); !v.empty()) {
      return v;
    }
    // The aliased input is meant to be overwritten, and a buffer without a source has nothing to
    // be compared with; for both only the guards count.
    if (i == alias_ || b.original == nullptr) {
      continue;
    }
    for (int32_t k = 0; k < frames_; ++k) {
      if (!same_bits(b.data()[k], b.original[k])) {
        return std::string(kNames[i]) + ": sample " + std::to_string(k) + " changed from " +
               describe_double(b.original[k]) + " to " + describe_double(b.data()[k]);
      }
    }
  }
  // An aliased output had its guards checked as an input, and its samples began as input values,
  // so an unwritten one cannot be told apart.
  if (alias_ < 0 || alias_ >= 3) {
    if (std::string v = check_guards(out_, "output"); !v.empty()) {
      return v;
    }
    for (int32_t k = 0; k < frames_; ++k) {
      if (same_bits(out_.data()[k], marker())) {
        return "output sample " + std::to_string(k) + " of " + std::to_string(frames_) +
               " was not written";
      }
    }
  }
  return "";
}

// Renders one block on guarded copies, and fills `out` only when guards, inputs, record and host
// calls all pass; after a failure `out` is as the caller left it.
testing::AssertionResult render_block(void* x, const block_inputs& in, int32_t frames, double* out,
                                      int alias) {
  const std::vector<unsigned char> before = record_bytes(x);
  const int32_t calls_before = standin_calls_during_blocks();
  // The connections are read from the record, as the last preparation left them, so the buffers
  // supplied match what the instance believes is connected.
  guarded_block g(pattern_of(record_fields(x)), in, frames, alias);
  standin_render(x, g.inputs(), 3, g.outputs(), 1, frames);
  ++blocks_rendered;
  samples_rendered += frames > 0 ? frames : 0;
  const std::string broken = g.violations();
  if (!broken.empty()) {
    return testing::AssertionFailure() << "block of " << frames << " frames: " << broken;
  }
  if (record_bytes(x) != before) {
    return testing::AssertionFailure() << "block of " << frames << " frames changed the record";
  }
  if (standin_calls_during_blocks() != calls_before) {
    return testing::AssertionFailure() << "block of " << frames << " frames called the host "
                                       << standin_calls_during_blocks() - calls_before << " times";
  }
  // With no frames `out` is not touched.
  if (frames > 0) {
    std::memcpy(out, g.result(), static_cast<size_t>(frames) * sizeof(double));
  }
  return testing::AssertionSuccess();
}

void reference_block(const shaper_state& record, const block_inputs& in, int32_t frames,
                     double* out) {
  render_by_procedure(record, pattern_of(record), in.phase, in.point1, in.point2, out, frames);
}

// Sets *first to the index of the first mismatch; it stays unchanged when there is none, and
// `first` may be null.
int64_t mismatches(const double* want, const double* got, int64_t n, int64_t* first) {
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!same_double(want[i], got[i])) {
      if (count == 0 && first != nullptr) {
        *first = i;
      }
      ++count;
    }
  }
  return count;
}

const std::vector<double>& special_values() {
  using limits = std::numeric_limits<double>;
  static const std::vector<double> values = {
      limits::quiet_NaN(),
      -limits::quiet_NaN(),
      limits::infinity(),
      -limits::infinity(),
      0.0,
      -0.0,
      limits::denorm_min(),
      -limits::denorm_min(),
      limits::min(),
      limits::max(),
      -limits::max(),
      1e300,
      -1e300,
      1.0,
      -1.0,
      std::nextafter(1.0, 0.0),
      std::nextafter(1.0, 2.0),
      std::nextafter(0.0, -1.0),
      0.5,
      0x1p52,
      0x1p52 + 1.0,
      -0x1p53,
      4294967296.75,
      -2147483648.5,
      1e10,
  };
  return values;
}

// The draw is from 0 to 99, so 0 percent never picks a special value and 100 always does; the rest
// are uniform from -3 up to, but not including, 3.
double random_value(std::mt19937& rng, int special_percent) {
  if (std::uniform_int_distribution<int>(0, 99)(rng) < special_percent) {
    const auto& s = special_values();
    return s[std::uniform_int_distribution<size_t>(0, s.size() - 1)(rng)];
  }
  return std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
}

std::vector<double> random_values(std::mt19937& rng, int64_t n, int special_percent) {
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) {
    x = random_value(rng, special_percent);
  }
  return v;
}

// Of 100 draws about 80 give 2 to 4096 frames, 10 a single frame, 5 an empty block and 5 a block
// of 8192; u = 92, for instance, gives 0.
int32_t random_block_size(std::mt19937& rng) {
  const int u = std::uniform_int_distribution<int>(0, 99)(rng);
  if (u < 80) {
    return std::uniform_int_distribution<int32_t>(2, 4096)(rng);
  }
  if (u < 90) {
    return 1;
  }
  return u < 95 ? 0 : 8192;
}

figures::figures(std::string item)
    : item_(std::move(item)),
      blocks_at_start_(blocks_rendered),
      samples_at_start_(samples_rendered),
      start_(std::chrono::steady_clock::now()) {}

// Reports the blocks and samples rendered during this object's life, whichever code rendered them.
// A line too long for the buffer is cut, not overrun.
figures::~figures() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char line[512];
  std::snprintf(line, sizeof line,
                "%s (%s): %lld blocks, %lld samples, %lld messages, %lld mismatches, %.2f s%s",
                item_.c_str(), long_run() ? "long" : "short",
                static_cast<long long>(blocks_rendered - blocks_at_start_),
                static_cast<long long>(samples_rendered - samples_at_start_),
                static_cast<long long>(messages_), static_cast<long long>(mismatches_), seconds,
                notes_.c_str());
  std::printf("[ figures  ] %s\n", line);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("figures", line);
}

void fixture::SetUp() {
  // A width forced by VELMO_SIMD that this processor does not run is skipped, never passed.
  if (const auto width = forced_width(); width && !simd_width_runs(*width)) {
    GTEST_SKIP() << "VELMO_SIMD=" << simd_width_name(*width)
                 << ": this processor does not run that width";
  }
  ASSERT_NE(velmo_module().cls, nullptr);
  // The battery's special values (NaN, infinities, subnormal breakpoints, the largest
  // doubles) make the shape's own arithmetic raise invalid and overflow; the procedure never
  // divides by zero, so that exception stays unmasked for every block and message here.
  standin_set_unmasked_exceptions(standin_fe_divide_by_zero);
}

// Also runs after a skipped SetUp, so it restores the strict setting outright and does not rely on
// SetUp having changed it.
void fixture::TearDown() {
  EXPECT_EQ(standin_calls_during_blocks(), 0);
  standin_set_unmasked_exceptions(standin_fe_strict);
}

}  // namespace battery

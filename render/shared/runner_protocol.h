// The records between velmo-render and its module runner, over the runner's standard input
// and output. Each record is a 32-bit little-endian length and that many bytes, the first of
// which names the record. Requests: open (the module and the box's words), info, prepare (the
// connections, rate, block size and the sample ring), batch (a run of blocks in a slot of the
// ring and the messages due before them) and end. Each answer starts with a status byte; a
// failure carries one line. Samples never go through the pipes: the inlets' samples of a batch
// and its output lie in a slot of a file that both sides map (the sample ring).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace wire {

constexpr uint32_t kMagic = 0x32524d56;  // "VMR2"
// No record is longer: a batch with a great many messages, and a generous margin.
constexpr uint32_t kMaxRecord = 1u << 28;

// The bytes of requests, and of answers, that may be on their way at once: half of what a
// pipe holds (64 KiB on Linux), so that a sender never waits on a full pipe.
constexpr size_t kInFlightBytes = 32768;

// The sample ring: `slots` slots, each with room for `slot_frames` frames of each of the three
// inlets and of the output, one area after the other, so both sides find a batch's samples
// from the slot's index alone.
constexpr int kRingAreas = 4;  // inlets 0, 1 and 2, then the output
constexpr int kRingOutput = 3;
struct ring_layout {
  int32_t slot_frames = 0;
  int32_t slots = 0;
  size_t area_offset(int32_t slot, int area) const {
    return (static_cast<size_t>(slot) * kRingAreas + static_cast<size_t>(area)) *
           static_cast<size_t>(slot_frames) * sizeof(double);
  }
  size_t bytes() const { return area_offset(slots, 0); }
};

enum request : uint8_t {
  kOpen = 'O',     // magic, module path ("" for the runner's own), its name in messages, words
  kInfo = 'I',     // the class's description as --info prints it
  kPrepare = 'P',  // three connection counts, rate, block size, the ring's file, slot frames, slots
  kBatch = 'B',    // slot, frames, messages (block in the batch, kind, inlet, name, value)
  kEnd = 'E',      // the instance is released and the runner ends
};
enum status : uint8_t { kOk = 0, kFailed = 1 };
enum message_kind : uint8_t { kFloat = 0, kAttribute = 1 };

// The values the plot shows as stored, in this order, after creation and after each message.
constexpr int kStored = 4;  // Point 1, Point 2, hi, lo

// Appends little-endian fields to a record, kept in `buffer` (reused from record to record, so
// a run of blocks allocates nothing) or in a string of its own.
class writer {
 public:
  explicit writer(uint8_t kind) : writer(own_, kind) {}
  writer(std::string& buffer, uint8_t kind) : bytes_(&buffer) {
    bytes_->assign(4, '\0');  // the length, set by framed()
    bytes_->push_back(static_cast<char>(kind));
  }
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;
  writer& u8(uint8_t v) {
    bytes_->push_back(static_cast<char>(v));
    return *this;
  }
  writer& i32(int32_t v) { return raw(&v, 4); }
  writer& u32(uint32_t v) { return raw(&v, 4); }
  writer& f64(double v) { return raw(&v, 8); }
  writer& doubles(const double* v, size_t n) { return raw(v, n * sizeof(double)); }
  writer& text(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes_->append(s);
    return *this;
  }
  // The record with its length in front, ready to send.
  const std::string& framed() {
    const uint32_t n = static_cast<uint32_t>(bytes_->size() - 4);
    std::memcpy(bytes_->data(), &n, 4);
    return *bytes_;
  }

 private:
  // Both sides run on little-endian processors; the fields are copied as they are.
  writer& raw(const void* p, size_t n) {
    bytes_->append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string own_;
  std::string* bytes_;
};

// Reads fields from a record's bytes; any read past the end marks the record bad.
class reader {
 public:
  explicit reader(const std::string& bytes) : bytes_(bytes) {}
  uint8_t u8() { return field<uint8_t>(); }
  int32_t i32() { return field<int32_t>(); }
  uint32_t u32() { return field<uint32_t>(); }
  double f64() { return field<double>(); }
  bool doubles(double* v, size_t n) { return raw(v, n * sizeof(double)); }
  std::string text() {
    const uint32_t n = u32();
    if (!good_ || n > bytes_.size() - at_) {
      good_ = false;
      return "";
    }
    std::string s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }
  bool good() const { return good_; }
  // Every byte read and nothing read past the end.
  bool complete() const { return good_ && at_ == bytes_.size(); }

 private:
  // A field as its bytes stand (both sides little-endian); zero when the record ends first.
  template <class T>
  T field() {
    T v{};
    raw(&v, sizeof v);
    return v;
  }
  bool raw(void* p, size_t n) {
    if (!good_ || n > bytes_.size() - at_) {
      good_ = false;
      return false;
    }
    std::memcpy(p, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  const std::string& bytes_;
  size_t at_ = 0;
  bool good_ = true;
};

}  // namespace wire

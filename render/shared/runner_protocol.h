// The records between velmo-render and its module runner, over the runner's standard input
// and output. Each record is a 32-bit little-endian length and that many bytes, the first of
// which names the record. Requests: open (the module and the box's words), info, prepare (the
// connections, rate, block size and the sample ring), batch (a run of blocks in a slot of the
// ring and the messages due before them) and end. Each answer starts with a status byte; a
// failure carries one line. Samples never go through the pipes: the inlets' samples of a batch
// and its output lie in a slot of a file that both sides map (the sample ring).
// Each record is a struct below with its encode() and decode(); both sides use only those, and
// a record's size is what encode() gives to a size_counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shared/inlets.h"
#include "shared/stored_values.h"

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
  kOpen = 'O',
  kInfo = 'I',
  kPrepare = 'P',
  kBatch = 'B',
  kEnd = 'E',
};
enum status : uint8_t { kOk = 0, kFailed = 1 };
enum message_kind : uint8_t { kFloat = 0, kAttribute = 1 };

// A record's frame: its length, then the byte that names it.
constexpr size_t kFrameBytes = sizeof(uint32_t) + sizeof(uint8_t);

// Appends little-endian fields to a record, kept in `buffer` (reused from record to record, so
// a run of blocks allocates nothing) or in a string of its own.
class writer {
 public:
  explicit writer(uint8_t kind) : writer(own_, kind) {}
  writer(std::string& buffer, uint8_t kind) : bytes_(&buffer) {
    bytes_->assign(sizeof(uint32_t), '\0');  // the length, set by framed()
    bytes_->push_back(static_cast<char>(kind));
  }
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;
  writer& u8(uint8_t v) {
    bytes_->push_back(static_cast<char>(v));
    return *this;
  }
  writer& i32(int32_t v) { return raw(&v, sizeof v); }
  writer& u32(uint32_t v) { return raw(&v, sizeof v); }
  writer& f64(double v) { return raw(&v, sizeof v); }
  writer& text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes_->append(s);
    return *this;
  }
  // The record with its length in front, ready to send.
  const std::string& framed() {
    const auto n = static_cast<uint32_t>(bytes_->size() - sizeof(uint32_t));
    std::memcpy(bytes_->data(), &n, sizeof n);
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

// Takes the fields a writer takes and only counts their bytes: the size of a record is what
// its encoding writes.
class size_counter {
 public:
  size_counter& u8(uint8_t) { return add(sizeof(uint8_t)); }
  size_counter& i32(int32_t) { return add(sizeof(int32_t)); }
  size_counter& u32(uint32_t) { return add(sizeof(uint32_t)); }
  size_counter& f64(double) { return add(sizeof(double)); }
  size_counter& text(std::string_view s) { return u32(0).add(s.size()); }
  size_t bytes() const { return bytes_; }

 private:
  size_counter& add(size_t n) {
    bytes_ += n;
    return *this;
  }
  size_t bytes_ = 0;
};

// Reads fields from a record's bytes; any read past the end marks the record bad.
class reader {
 public:
  explicit reader(const std::string& bytes) : bytes_(bytes) {}
  uint8_t u8() { return field<uint8_t>(); }
  int32_t i32() { return field<int32_t>(); }
  uint32_t u32() { return field<uint32_t>(); }
  double f64() { return field<double>(); }
  // A text field as it lies in the record, valid while the record is.
  std::string_view text() {
    const uint32_t n = u32();
    if (!good_ || n > bytes_.size() - at_) {
      good_ = false;
      return {};
    }
    const std::string_view s(bytes_.data() + at_, n);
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
    if (!good_ || sizeof v > bytes_.size() - at_) {
      good_ = false;
      return v;
    }
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  const std::string& bytes_;
  size_t at_ = 0;
  bool good_ = true;
};

// The records. decode() reads a record's fields after its kind byte and returns whether all
// were there; whether the record also ends there is reader::complete().

// Open: the protocol's version, the module's path ("" for the runner's own), its name in
// messages, and the box's words.
struct open_request {
  static constexpr uint8_t kind = kOpen;
  uint32_t magic = kMagic;
  std::string module, shown;
  std::vector<std::string> words;
};
template <class Out>
void encode(Out& out, const open_request& r) {
  out.u32(r.magic).text(r.module).text(r.shown).u32(static_cast<uint32_t>(r.words.size()));
  for (const std::string& w : r.words) {
    out.text(w);
  }
}
inline bool decode(reader& in, open_request& r) {
  r.magic = in.u32();
  r.module = in.text();
  r.shown = in.text();
  const uint32_t count = in.u32();
  r.words.clear();
  for (uint32_t i = 0; in.good() && i < count; ++i) {
    r.words.emplace_back(in.text());
  }
  return in.good();
}

// Info: the class's description as --info prints it.
struct info_request {
  static constexpr uint8_t kind = kInfo;
};

// Prepare: each inlet's connection count, the rate, the block size, the sample ring's file as
// the runner names it, and the ring's layout.
struct prepare_request {
  static constexpr uint8_t kind = kPrepare;
  int32_t connections[kInlets] = {0, 0, 0};
  double rate = 0.0;
  int32_t block = 0;
  std::string ring;
  ring_layout layout;
};
template <class Out>
void encode(Out& out, const prepare_request& r) {
  for (const int32_t c : r.connections) {
    out.i32(c);
  }
  out.f64(r.rate).i32(r.block).text(r.ring).i32(r.layout.slot_frames).i32(r.layout.slots);
}
inline bool decode(reader& in, prepare_request& r) {
  for (int32_t& c : r.connections) {
    c = in.i32();
  }
  r.rate = in.f64();
  r.block = in.i32();
  r.ring = in.text();
  r.layout.slot_frames = in.i32();
  r.layout.slots = in.i32();
  return in.good();
}

// Batch: the ring's slot that holds its samples, its frames, and how many messages follow it.
struct batch_request {
  static constexpr uint8_t kind = kBatch;
  uint32_t slot = 0;
  int32_t frames = 0;
  uint32_t messages = 0;
};
template <class Out>
void encode(Out& out, const batch_request& r) {
  out.u32(r.slot).i32(r.frames).u32(r.messages);
}
inline bool decode(reader& in, batch_request& r) {
  r.slot = in.u32();
  r.frames = in.i32();
  r.messages = in.u32();
  return in.good();
}

// A message of a batch, after its header, in the order of delivery: the index of the block in
// the batch it is delivered before, whether it sets an attribute or sends a float, the inlet,
// the attribute's name and the value. The name lies in the record it was read from.
struct batch_message {
  uint32_t block = 0;
  uint8_t kind = kFloat;
  int32_t inlet = 0;
  std::string_view name;
  double value = 0.0;
};
template <class Out>
void encode(Out& out, const batch_message& m) {
  out.u32(m.block).u8(m.kind).i32(m.inlet).text(m.name).f64(m.value);
}
inline bool decode(reader& in, batch_message& m) {
  m.block = in.u32();
  m.kind = in.u8();
  m.inlet = in.i32();
  m.name = in.text();
  m.value = in.f64();
  return in.good();
}

// End: the instance is released and the runner ends.
struct end_request {
  static constexpr uint8_t kind = kEnd;
};

// The answers. Open's carries the values stored after creation; a batch's, those stored after
// each of its messages in turn (a done_answer followed by one stored_values each); info's the
// description; prepare's and end's nothing more.
template <class Out>
void encode(Out& out, const stored_values& s) {
  for (const stored_value v : kStoredValues) {
    out.f64(s[v]);
  }
}
inline bool decode(reader& in, stored_values& s) {
  for (const stored_value v : kStoredValues) {
    s[v] = in.f64();
  }
  return in.good();
}

struct created_answer {
  static constexpr uint8_t kind = kOk;
  stored_values stored;
};
template <class Out>
void encode(Out& out, const created_answer& a) {
  encode(out, a.stored);
}
inline bool decode(reader& in, created_answer& a) {
  return decode(in, a.stored);
}

// An answer of one text: the class's description (info), or one line saying what failed (the
// runner ends after sending a failure).
template <uint8_t Kind>
struct text_answer {
  static constexpr uint8_t kind = Kind;
  std::string text;
};
using info_answer = text_answer<kOk>;
using failure_answer = text_answer<kFailed>;
template <class Out, uint8_t Kind>
void encode(Out& out, const text_answer<Kind>& a) {
  out.text(a.text);
}
template <uint8_t Kind>
bool decode(reader& in, text_answer<Kind>& a) {
  a.text = in.text();
  return in.good();
}

struct done_answer {
  static constexpr uint8_t kind = kOk;
};

// The records without fields.
template <class Out>
void encode(Out&, const info_request&) {}
template <class Out>
void encode(Out&, const end_request&) {}
template <class Out>
void encode(Out&, const done_answer&) {}
inline bool decode(reader& in, info_request&) {
  return in.good();
}
inline bool decode(reader& in, end_request&) {
  return in.good();
}
inline bool decode(reader& in, done_answer&) {
  return in.good();
}

// A record framed in `buffer` (reused), ready to send.
template <class Record>
const std::string& framed(std::string& buffer, const Record& r) {
  writer w(buffer, Record::kind);
  encode(w, r);
  return w.framed();
}

// The bytes a record's fields take, and a whole record with its frame.
template <class Record>
size_t encoded_size(const Record& r) {
  size_counter c;
  encode(c, r);
  return c.bytes();
}
template <class Record>
size_t framed_size(const Record& r) {
  return kFrameBytes + encoded_size(r);
}

// A whole record's bytes (its kind byte first, as received) decoded into `r`; false unless its
// kind is `r`'s and its fields fill it exactly.
template <class Record>
bool decode_record(const std::string& bytes, Record& r) {
  reader in(bytes);
  return in.u8() == Record::kind && decode(in, r) && in.complete();
}

}  // namespace wire

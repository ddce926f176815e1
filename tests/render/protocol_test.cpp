// The records between velmo-render and its module runner: each one decodes to what was
// encoded, its size as counted is the size written, and a record cut short, with bytes to
// spare or of another kind is refused; the batch request's bytes are pinned, as the runner of
// another build reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bits.h"
#include "command_line/options.h"
#include "rendering/runner_client.h"
#include "shared/runner_protocol.h"

namespace {

// Values are compared through same_double rather than ==, because the answers built below carry a
// NaN, which == finds unequal even to itself, and a -0.0, which == takes for 0.0.
bool same_stored(const stored_values& a, const stored_values& b) {
  for (const stored_value v : kStoredValues) {
    if (!same_double(a[v], b[v])) {
      return false;
    }
  }
  return true;
}

// The value goes through same_double so that the -0.0 of the first of kMessages must come back
// with its sign.
bool same_message(const wire::batch_message& a, const wire::batch_message& b) {
  return a.block == b.block && a.kind == b.kind && a.inlet == b.inlet && a.name == b.name &&
         same_double(a.value, b.value);
}

// A record as sent (its length first), the size counted for it, and whether a record's bytes
// (from its kind byte on) decode to the same record.
struct record_case {
  const char* name;
  std::string framed;
  size_t counted;
  std::function<bool(const std::string&)> decodes_to_it;
};

template <class Record, class Same>
record_case case_of(const char* name, const Record& sent, Same same) {
  // The framed record is copied out of the writer's result, so the case stays valid once this
  // local buffer is gone.
  std::string buffer;
  const std::string framed = wire::framed(buffer, sent);
  // The size comes from framed_size, not from the bytes just written, so the test compares two
  // separate computations. The lambda captures the record and the comparison by value because it
  // runs after this function has returned.
  return {name, framed, wire::framed_size(sent), [sent, same](const std::string& bytes) {
            Record back{};
            return wire::decode_record(bytes, back) && same(sent, back);
          }};
}

// One message of either kind: a float with an inlet and an empty name, and an attribute with a
// name. Their values are ones that a passage through text or a plain comparison could lose.
const wire::batch_message kMessages[] = {
    {0, wire::kFloat, 2, "", -0.0},
    {3, wire::kAttribute, 0, "hi", std::numeric_limits<double>::infinity()},
};

// A batch request with its messages, as the client writes one.
record_case batch_case() {
  // The last number is the count of kMessages and has to follow it when a message is added: the
  // decoder below walks the array, not this count.
  const wire::batch_request header{5, 4096, 2};
  std::string buffer;
  wire::writer w(buffer, wire::batch_request::kind);
  wire::encode(w, header);
  // The header's size takes in the length and kind byte; the messages then add their fields alone.
  // By the layout pinned in the last test that is 17 bytes, then 21 for the nameless message and
  // 23 for "hi", 61 in all.
  size_t counted = wire::framed_size(header);
  for (const wire::batch_message& m : kMessages) {
    wire::encode(w, m);
    counted += wire::encoded_size(m);
  }
  return {"batch", w.framed(), counted, [header](const std::string& bytes) {
            wire::reader in(bytes);
            wire::batch_request back;
            // The kind byte is read by hand before the fields, and && stops at the first part that
            // fails, so nothing after it is decoded.
            bool same = in.u8() == wire::kBatch && wire::decode(in, back) &&
                        back.slot == header.slot && back.frames == header.frames &&
                        back.messages == header.messages;
            for (const wire::batch_message& m : kMessages) {
              wire::batch_message got;
              same = same && wire::decode(in, got) && same_message(m, got);
            }
            // Every field of a record with a byte to spare decodes well, so this check is what
            // refuses it.
            return same && in.complete();
          }};
}

// A batch's answer with the values stored after each of its two messages, its size as the
// client counts it for the pipes.
record_case batch_answer_case() {
  stored_values after[2];
  after[0][stored_value::point1] = 0.25;
  after[0][stored_value::lo] = std::nan("");
  after[1][stored_value::hi] = -0.0;
  std::string buffer;
  wire::writer w(buffer, wire::done_answer::kind);
  for (const stored_values& s : after) {
    wire::encode(w, s);
  }
  // The answer is the done kind followed by one set of stored values per message. The 2 given to
  // batch_answer_bytes has to match the length of the array above.
  return {"batch answer", w.framed(), module_runner::batch_answer_bytes(2),
          [after](const std::string& bytes) {
            wire::reader in(bytes);
            bool same = in.u8() == wire::kOk;
            for (const stored_values& s : after) {
              stored_values got;
              same = same && wire::decode(in, got) && same_stored(s, got);
            }
            return same && in.complete();
          }};
}

std::vector<record_case> record_cases() {
  stored_values created;
  created[stored_value::point1] = 0.25;
  created[stored_value::point2] = 0.75;
  created[stored_value::hi] = 1.0;
  created[stored_value::lo] = -0.0;
  wire::prepare_request prepare;
  // Element 1 keeps its default between two that are set, so connections written in another order
  // would show.
  prepare.connections[0] = 1;
  prepare.connections[2] = 1;
  // A rate with a fraction would not survive being carried as a whole number.
  prepare.rate = 44100.5;
  prepare.block = 64;
  prepare.ring = "Z:\\dev\\shm\\ring";
  prepare.layout = {32768, 3};
  return {
      case_of("open",
              wire::open_request{wire::kMagic, "Z:\\m.qext64", "m.qext64", {"0.2", "@hi", ""}},
              [](const wire::open_request& a, const wire::open_request& b) {
                // Comparing the word lists also checks their length, so the empty last word has to
                // arrive as a word and not vanish.
                return a.magic == b.magic && a.module == b.module && a.shown == b.shown &&
                       a.words == b.words;
              }),
      case_of("open of the runner's own module", wire::open_request{wire::kMagic, "", "", {}},
              [](const wire::open_request& a, const wire::open_request& b) {
                return a.module == b.module && a.words == b.words;
              }),
      case_of("info", wire::info_request{},
              [](const wire::info_request&, const wire::info_request&) { return true; }),
      case_of("prepare", prepare,
              [](const wire::prepare_request& a, const wire::prepare_request& b) {
                // The whole connections array is compared, the element left at its default
                // included.
                return std::memcmp(a.connections, b.connections, sizeof a.connections) == 0 &&
                       same_double(a.rate, b.rate) && a.block == b.block && a.ring == b.ring &&
                       a.layout.slot_frames == b.layout.slot_frames &&
                       a.layout.slots == b.layout.slots;
              }),
      batch_case(),
      case_of("end", wire::end_request{},
              [](const wire::end_request&, const wire::end_request&) { return true; }),
      case_of("created", wire::created_answer{created},
              [](const wire::created_answer& a, const wire::created_answer& b) {
                return same_stored(a.stored, b.stored);
              }),
      case_of(
          "info answer", wire::info_answer{"class \"velmo~\"\n"},
          [](const wire::info_answer& a, const wire::info_answer& b) { return a.text == b.text; }),
      case_of("done", wire::done_answer{},
              [](const wire::done_answer&, const wire::done_answer&) { return true; }),
      batch_answer_case(),
      case_of("failure", wire::failure_answer{"velmo~: the instance could not be created"},
              [](const wire::failure_answer& a, const wire::failure_answer& b) {
                return a.text == b.text;
              }),
  };
}

// Copies the first four bytes instead of casting the pointer, which need not be aligned for a
// uint32_t. The string must hold at least those four, and they are read in the machine's own byte
// order.
uint32_t length_of(const std::string& framed) {
  uint32_t n = 0;
  std::memcpy(&n, framed.data(), sizeof n);
  return n;
}

}  // namespace

TEST(Protocol, EachRecordDecodesToWhatWasSentAndIsTheSizeCountedForIt) {
  for (const record_case& c : record_cases()) {
    SCOPED_TRACE(c.name);
    // The length leaves itself out: the batch pinned below is 40 bytes long and states 36.
    EXPECT_EQ(length_of(c.framed), c.framed.size() - sizeof(uint32_t));
    EXPECT_EQ(c.counted, c.framed.size());
    EXPECT_TRUE(c.decodes_to_it(c.framed.substr(sizeof(uint32_t))));
  }
}

TEST(Protocol, ARecordCutShortOrWithABytePastItsEndIsRefused) {
  for (const record_case& c : record_cases()) {
    SCOPED_TRACE(c.name);
    const std::string record = c.framed.substr(sizeof(uint32_t));
    // Starts at 0, an empty record without even its kind byte, and ends one byte short of the
    // whole.
    for (size_t n = 0; n < record.size(); ++n) {
      EXPECT_FALSE(c.decodes_to_it(record.substr(0, n))) << "cut to " << n << " bytes";
    }
    EXPECT_FALSE(c.decodes_to_it(record + '\0'));
  }
}

TEST(Protocol, ARecordOfAnotherKindIsRefused) {
  // A failure and an info answer hold the same fields; only the kind byte tells them apart.
  std::string buffer;
  const std::string failure = wire::framed(buffer, wire::failure_answer{"a line"});
  wire::info_answer info;
  EXPECT_FALSE(wire::decode_record(failure.substr(sizeof(uint32_t)), info));
  wire::failure_answer back;
  // The same bytes decode as a failure, which shows that the refusal above came from the kind and
  // not from a damaged record.
  EXPECT_TRUE(wire::decode_record(failure.substr(sizeof(uint32_t)), back));
  EXPECT_EQ(back.text, "a line");
}

// The round trips above would still pass if encoder and decoder changed together; literal bytes
// catch that.
TEST(Protocol, ABatchIsTheBytesTheRunnerReads) {
  timed_message attribute;
  attribute.attribute = true;
  attribute.name = "hi";
  attribute.value = 0.5;
  // The same message in the client's own form, a block and a pointer, so attribute has to outlive
  // this list. It serves the size check at the end.
  const std::vector<module_runner::batch_message> messages = {{2, &attribute}};
  std::string buffer;
  wire::writer w(buffer, wire::kBatch);
  wire::encode(w, wire::batch_request{1, 128, 1});
  wire::encode(w, wire::batch_message{2, wire::kAttribute, 0, "hi", 0.5});
  const std::string& framed = w.framed();
  // Length; 'B'; slot, frames and message count; the message's block, kind, inlet, name and
  // value, each little-endian.
  const std::string expected(
      "\x24\x00\x00\x00"
      "B"
      "\x01\x00\x00\x00\x80\x00\x00\x00\x01\x00\x00\x00"
      "\x02\x00\x00\x00\x01\x00\x00\x00\x00\x02\x00\x00\x00hi"
      "\x00\x00\x00\x00\x00\x00\xe0\x3f",
      40);
  // The sum is 4 bytes of length, 1 of kind, 12 of header and 23 of message. The 40 is given to
  // the string because the literal holds zero bytes, and "B" stands apart because it would be read
  // as a further hex digit of the escape before it.
  EXPECT_EQ(framed, expected);
  EXPECT_EQ(module_runner::batch_request_bytes(messages), framed.size());
}

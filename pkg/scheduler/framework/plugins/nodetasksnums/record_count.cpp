#include "pkg/scheduler/framework/plugins/nodetasksnums/record_count.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/json_text.h"
#include "pkg/api/v1/rows.h"
#include "pkg/clientset/listing.h"

namespace quellith::scheduler::plugins {
namespace {

// Containers open at once inside the list text, at most.
constexpr int kMaxListNesting = 1024;

// What a task record's field takes besides null, by its member's type.
enum class Takes { kText, kSigned, kUnsigned };

template <class M>
struct TakesOf;
template <>
struct TakesOf<std::string> : std::integral_constant<Takes, Takes::kText> {};
template <>
struct TakesOf<int64_t> : std::integral_constant<Takes, Takes::kSigned> {};
template <>
struct TakesOf<uint64_t> : std::integral_constant<Takes, Takes::kUnsigned> {};
template <class M>
struct TakesOf<std::optional<M>> : TakesOf<M> {};

struct TaskField {
  std::string_view json;
  Takes takes;
};

// The fields of a task record that its JSON form carries (the store's
// bookkeeping block is hidden from it).
constexpr size_t CountJsonFields() {
  size_t count = 0;
  v1::ForEachField<v1::DBTask>([&](const auto& field) {
    if (!field.Has(v1::kNoJson)) ++count;
  });
  return count;
}
constexpr size_t kTaskFields = CountJsonFields();

// The JSON keys of a task record and what each takes, from its one field
// list: a field of a type this table does not know fails to compile.
const std::array<TaskField, kTaskFields>& TaskFields() {
  static const auto fields = [] {
    std::array<TaskField, kTaskFields> out{};
    size_t i = 0;
    v1::ForEachField<v1::DBTask>([&](const auto& field) {
      using M = typename std::decay_t<decltype(field)>::member_type;
      if constexpr (!std::is_same_v<M, v1::Model>) {
        if (!field.Has(v1::kNoJson)) out[i++] = {field.json, TakesOf<M>::value};
      }
    });
    return out;
  }();
  return fields;
}

// The kind of one member's value, as far as a task field cares.
// kHugeUnsigned: above the largest signed 64-bit count.
enum class Kind { kNull, kText, kSigned, kUnsigned, kHugeUnsigned, kOther };

bool Accepts(Takes takes, Kind kind, int64_t value) {
  switch (kind) {
    case Kind::kNull:
      return true;
    case Kind::kText:
      return takes == Takes::kText;
    case Kind::kSigned:  // a negative integer (the parser gives others unsigned)
      return takes == Takes::kSigned || (takes == Takes::kUnsigned && value >= 0);
    case Kind::kUnsigned:
      return takes == Takes::kUnsigned || takes == Takes::kSigned;
    case Kind::kHugeUnsigned:
      return takes == Takes::kUnsigned;
    case Kind::kOther:
      return false;
  }
  return false;
}

// Counts the entries of the list and checks that each decodes as a task
// record would: for every field, the member the record codec reads (the
// exact key, else the first key in byte order that matches without regard
// to case; of a key given twice the last value) must be null or of the
// field's type. Nothing of a record is kept beyond one slot per field.
class TaskListCounter : public nlohmann::json_sax<nlohmann::json> {
 public:
  size_t count() const { return count_; }
  bool list_seen() const { return list_seen_; }

  bool null() override { return Value(Kind::kNull, 0); }
  bool boolean(bool) override { return Value(Kind::kOther, 0); }
  bool number_integer(number_integer_t n) override { return Value(Kind::kSigned, n); }
  bool number_unsigned(number_unsigned_t n) override {
    // Beyond a signed count: only an unsigned field takes it.
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Value(Kind::kHugeUnsigned, 0);
    }
    return Value(Kind::kUnsigned, static_cast<int64_t>(n));
  }
  bool number_float(number_float_t, const string_t&) override { return Value(Kind::kOther, 0); }
  bool string(string_t&) override { return Value(Kind::kText, 0); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (depth_ == 1) {
      // A record begins.
      ++count_;
      in_record_ = true;
      for (auto& slot : slots_) slot = {};
    } else if (!Value(Kind::kOther, 0)) {
      return false;
    }
    return Open();
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 1 && in_record_) {
      in_record_ = false;
      return RecordDecodes();
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      list_seen_ = true;
      return Open();
    }
    if (!Value(Kind::kOther, 0)) return false;
    return Open();
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& key) override {
    if (depth_ == 2) key_ = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The member of one field a record has so far: by the exact key, and by
  // the least key that matches without regard to case.
  struct Slot {
    std::optional<std::pair<Kind, bool>> exact;  // kind, accepted
    std::optional<std::string> folded_key;
    bool folded_accepted = true;
  };

  bool Open() {
    if (++depth_ > kMaxListNesting) return false;
    return true;
  }

  // A scalar or a container begins at the current depth.
  bool Value(Kind kind, int64_t n) {
    if (depth_ == 0) return kind == Kind::kNull;  // the list itself may be null
    if (depth_ == 1) return kind == Kind::kNull ? (++count_, true) : false;
    if (depth_ != 2) return true;  // nested inside a member: anything goes
    const auto& fields = TaskFields();
    for (size_t i = 0; i < fields.size(); ++i) {
      const bool accepted = Accepts(fields[i].takes, kind, n);
      Slot& slot = slots_[i];
      if (key_ == fields[i].json) {
        slot.exact = std::make_pair(kind, accepted);  // a later one wins
      } else if (v1::json_text::EqualsFold(key_, fields[i].json)) {
        if (!slot.folded_key || key_ <= *slot.folded_key) {
          slot.folded_key = key_;
          slot.folded_accepted = accepted;
        }
      }
    }
    return true;
  }

  bool RecordDecodes() const {
    for (const Slot& slot : slots_) {
      if (slot.exact) {
        if (!slot.exact->second) return false;
      } else if (slot.folded_key && !slot.folded_accepted) {
        return false;
      }
    }
    return true;
  }

  size_t count_ = 0;
  int depth_ = 0;
  bool list_seen_ = false;
  bool in_record_ = false;
  std::string key_;
  std::array<Slot, kTaskFields> slots_{};
};

}  // namespace

Result<size_t> CountListedRecords(std::string_view data) {
  auto text = clientset::JsonText(v1::RawJson{std::string(data)});
  if (!text) return std::unexpected(std::string("reply data is not a JSON text"));
  // The parser would take a NUL for the end of the text; the record codec
  // refuses it.
  if (text->find('\0') != std::string::npos) {
    return std::unexpected(std::string("not a list of records"));
  }
  TaskListCounter counter;
  const bool parsed = nlohmann::json::sax_parse(*text, &counter);
  if (!parsed) return std::unexpected(std::string("not a list of records"));
  return counter.count();
}

}  // namespace quellith::scheduler::plugins

#include "pkg/scheduler/framework/plugins/nodetasksnums/record_count.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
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
    if (depth_ == 2) Resolve(key);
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

  // Which field the member `key` may fill: the field of that exact key,
  // else the field it matches without regard to case; none for others.
  void Resolve(const std::string& key) {
    const auto& fields = TaskFields();
    field_ = kNoField;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].json.size() != key.size()) continue;
      if (key == fields[i].json) {
        field_ = i;
        exact_ = true;
        return;
      }
      if (v1::json_text::EqualsFold(key, fields[i].json)) {
        field_ = i;
        exact_ = false;
        folded_key_ = key;  // rare: kept for the byte-order rule
      }
    }
  }

  // A scalar or a container begins at the current depth.
  bool Value(Kind kind, int64_t n) {
    if (depth_ == 0) return kind == Kind::kNull;  // the list itself may be null
    if (depth_ == 1) return kind == Kind::kNull ? (++count_, true) : false;
    if (depth_ != 2 || field_ == kNoField) return true;  // nested, or no field's member
    const bool accepted = Accepts(TaskFields()[field_].takes, kind, n);
    Slot& slot = slots_[field_];
    if (exact_) {
      slot.exact = std::make_pair(kind, accepted);  // a later one wins
    } else if (!slot.folded_key || folded_key_ <= *slot.folded_key) {
      slot.folded_key = folded_key_;
      slot.folded_accepted = accepted;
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
  static constexpr size_t kNoField = kTaskFields;
  size_t field_ = kNoField;  // the current member's field
  bool exact_ = false;       // found by its exact key
  std::string folded_key_;   // the member's key, when found without case
  std::array<Slot, kTaskFields> slots_{};
};

// The content of the JSON string literal at the start of reply data,
// decoded as it is read, so that the list inside is parsed in the same pass
// as the literal around it. It stops at the closing quote, or early at a
// fault of the literal (bad() is then set and the caller judges the whole
// data again: that slow path serves failures only).
//
// Raw bytes pass unchecked: a byte of 0x80 or above can only stand inside
// a string of the list, where the parser checks UTF-8 as strictly as it
// checks the literal's, and the bytes an escape gives are whole characters.
class LiteralContent {
 public:
  // `data` starts with the opening quote.
  explicit LiteralContent(std::string_view data)
      : at_(data.data() + 1), end_(data.data() + data.size()) {}

  // The next byte of the content, or -1 after the last one.
  int Next() {
    if (pending_at_ < pending_size_) return static_cast<unsigned char>(pending_[pending_at_++]);
    if (closed_ || bad_) return -1;
    if (at_ == end_) return Fault();
    const auto c = static_cast<unsigned char>(*at_);
    if (c == '"') {
      ++at_;
      closed_ = true;
      return -1;
    }
    if (c < 0x20) return Fault();
    ++at_;
    return c == '\\' ? Escape() : c;
  }

  // Whether the literal closed, and nothing but white space follows it.
  bool Whole() const {
    if (!closed_ || bad_) return false;
    for (const char* at = at_; at != end_; ++at) {
      if (*at != ' ' && *at != '\t' && *at != '\n' && *at != '\r') return false;
    }
    return true;
  }
  // Whether the content held a NUL, which the parser takes for its end.
  bool nul() const { return nul_; }

 private:
  int Fault() {
    bad_ = true;
    return -1;
  }

  // Four hex digits, or -1.
  int32_t Hex4() {
    if (end_ - at_ < 4) return -1;
    int32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *at_++;
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // After a backslash.
  int Escape() {
    if (at_ == end_) return Fault();
    switch (*at_++) {
      case '"':
        return '"';
      case '\\':
        return '\\';
      case '/':
        return '/';
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      case 'u':
        return Unicode();
      default:
        return Fault();
    }
  }

  // After "\u": one character, surrogate pairs joined, as UTF-8.
  int Unicode() {
    int32_t code = Hex4();
    if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return Fault();
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return Fault();
      at_ += 2;
      const int32_t low = Hex4();
      if (low < 0xDC00 || low > 0xDFFF) return Fault();
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code == 0) nul_ = true;
    if (code < 0x80) return code;
    pending_size_ = 0;
    pending_at_ = 1;
    if (code < 0x800) {
      pending_[pending_size_++] = static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
      pending_[pending_size_++] = static_cast<char>(0xE0 | (code >> 12));
      pending_[pending_size_++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
      pending_[pending_size_++] = static_cast<char>(0xF0 | (code >> 18));
      pending_[pending_size_++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      pending_[pending_size_++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    pending_[pending_size_++] = static_cast<char>(0x80 | (code & 0x3F));
    return static_cast<unsigned char>(pending_[0]);
  }

  const char* at_;
  const char* end_;
  char pending_[4] = {};  // the bytes of a decoded character
  int pending_size_ = 0;
  int pending_at_ = 0;
  bool closed_ = false;
  bool bad_ = false;
  bool nul_ = false;
};

// The parser's view of a LiteralContent: an input iterator over its bytes.
// Only the copy the parser advances reads; the end iterator reads nothing.
class ContentIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  ContentIterator() = default;  // the end
  explicit ContentIterator(LiteralContent* content) : content_(content), c_(content->Next()) {}

  char operator*() const { return static_cast<char>(c_); }
  ContentIterator& operator++() {
    c_ = content_->Next();
    return *this;
  }
  ContentIterator operator++(int) {
    ContentIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const ContentIterator& a, const ContentIterator& b) {
    return (a.c_ < 0) == (b.c_ < 0);
  }

 private:
  LiteralContent* content_ = nullptr;
  int c_ = -1;
};

}  // namespace

Result<size_t> CountListedRecords(std::string_view data) {
  if (data.empty() || data.front() != '"') {
    return std::unexpected(std::string("reply data is not a JSON text"));
  }
  LiteralContent content(data);
  TaskListCounter counter;
  const bool parsed =
      nlohmann::json::sax_parse(ContentIterator(&content), ContentIterator(), &counter);
  // The parser would take a NUL for the end of the text; the record codec
  // refuses it.
  if (parsed && content.Whole() && !content.nul()) return counter.count();
  // A failure: the literal's own fault names it, if it has one.
  if (!clientset::JsonText(v1::RawJson{std::string(data)})) {
    return std::unexpected(std::string("reply data is not a JSON text"));
  }
  return std::unexpected(std::string("not a list of records"));
}

}  // namespace quellith::scheduler::plugins

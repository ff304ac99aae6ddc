#include "pkg/scheduler/framework/plugins/nodetasksnums/record_count.h"

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/json_text.h"
#include "pkg/api/v1/rows.h"

namespace quellith::scheduler::plugins {
namespace {

// Containers open at once inside the list text, at most: the record
// codec's bound, so that a list it refuses is not counted.
constexpr int kMaxListNesting = v1::json_text::kMaxNesting;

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
// field's type. Nothing of a record is kept beyond a few bits per field.
//
// The parser calls it directly (its event interface is a template, so no
// virtual call per event); each event does the least it can: members of
// nested values and of keys no field has are passed over at once.
class TaskListCounter {
 public:
  using Json = nlohmann::json;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  size_t count() const { return count_; }

  bool null() { return Value(Kind::kNull, 0); }
  bool boolean(bool) { return Value(Kind::kOther, 0); }
  bool number_integer(number_integer_t n) { return Value(Kind::kSigned, n); }
  bool number_unsigned(number_unsigned_t n) {
    // Beyond a signed count: only an unsigned field takes it.
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Value(Kind::kHugeUnsigned, 0);
    }
    return Value(Kind::kUnsigned, static_cast<int64_t>(n));
  }
  bool number_float(number_float_t, const string_t&) { return Value(Kind::kOther, 0); }
  bool string(string_t&) { return Value(Kind::kText, 0); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (depth_ == 1) {
      // A record begins.
      ++count_;
      in_record_ = true;
      exact_seen_ = exact_bad_ = folded_seen_ = folded_bad_ = 0;
    } else if (!Value(Kind::kOther, 0)) {
      return false;
    }
    return Open();
  }
  bool end_object() {
    --depth_;
    if (depth_ == 1 && in_record_) {
      in_record_ = false;
      return RecordDecodes();
    }
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ != 0 && !Value(Kind::kOther, 0)) return false;
    return Open();
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(string_t& key) {
    if (depth_ == 2) Resolve(key);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  using FieldBits = uint32_t;
  static_assert(kTaskFields <= 32, "one bit per task field");
  static constexpr size_t kNoField = kTaskFields;

  bool Open() { return ++depth_ <= kMaxListNesting; }

  // Which field the member `key` may fill: the field of that exact key,
  // else the field it matches without regard to case; none for others.
  void Resolve(std::string_view key) {
    const auto& fields = TaskFields();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].json == key) {
        field_ = i;
        exact_ = true;
        return;
      }
    }
    field_ = kNoField;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].json.size() == key.size() && v1::json_text::EqualsFold(key, fields[i].json)) {
        field_ = i;
        exact_ = false;
        folded_key_ = key;  // rare: kept for the byte-order rule
        return;
      }
    }
  }

  // A scalar or a container begins at the current depth.
  bool Value(Kind kind, int64_t n) {
    if (depth_ == 0) return kind == Kind::kNull;  // the list itself may be null
    if (depth_ == 1) return kind == Kind::kNull ? (++count_, true) : false;
    if (depth_ != 2 || field_ == kNoField) return true;  // nested, or no field's member
    const FieldBits bit = FieldBits{1} << field_;
    const bool accepted = Accepts(TaskFields()[field_].takes, kind, n);
    if (exact_) {
      exact_seen_ |= bit;  // a later one wins
      exact_bad_ = accepted ? exact_bad_ & ~bit : exact_bad_ | bit;
    } else if (!(folded_seen_ & bit) || folded_key_ <= folded_keys_[field_]) {
      folded_seen_ |= bit;
      folded_keys_[field_] = folded_key_;
      folded_bad_ = accepted ? folded_bad_ & ~bit : folded_bad_ | bit;
    }
    return true;
  }

  // The exact key's member decides a field; without one, the folded one.
  bool RecordDecodes() const { return (exact_bad_ | (folded_bad_ & ~exact_seen_)) == 0; }

  size_t count_ = 0;
  int depth_ = 0;
  bool in_record_ = false;
  size_t field_ = kNoField;  // the current member's field
  bool exact_ = false;       // found by its exact key
  // Per field of the record in hand: whether its exact key was seen, and
  // whether the member it reads is of a type the field refuses.
  FieldBits exact_seen_ = 0, exact_bad_ = 0;
  FieldBits folded_seen_ = 0, folded_bad_ = 0;
  std::string folded_key_;  // the member's key, when found without case
  std::array<std::string, kTaskFields> folded_keys_;  // the least such key per field
};

// The bytes of the content that stand for themselves in a string literal
// and need no decoding: all but control characters, the quote and the
// backslash. Bytes of 0x80 and above pass unchecked: one can only stand
// inside a string of the list (or be the byte order mark before it), where
// the parser checks UTF-8 as strictly as the literal's, and an escape gives
// whole characters.
bool IsPlainLiteralByte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// The high bit of each of the eight bytes of `word` (in memory order, read
// little-endian) that is not plain; a flag may also stand above the lowest
// one without cause, so only the lowest set bit is exact.
uint64_t NonPlainLiteralBytes(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto zero_bytes = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const uint64_t control = (word - 0x20 * kOnes) & ~word & kHighs;  // below 0x20
  return control | zero_bytes(word ^ ('"' * kOnes)) | zero_bytes(word ^ ('\\' * kOnes));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `in` (at least four bytes), or -1.
int32_t Hex4(const char* in) {
  int32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = HexDigit(in[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// What one "\u" escape gives.
struct UnicodeEscape {
  int read = -1;  // bytes after the "\u", surrogate pairs joined; -1: malformed
  int written = 0;
  bool nul = false;
};

// The escape whose four hex digits start at `in`, before `end`, written to
// `out` as UTF-8 (never longer than the escape). Rare in replies, so kept
// out of the decoding loop.
[[gnu::noinline]] UnicodeEscape DecodeUnicodeEscape(const char* in, const char* end, char* out) {
  UnicodeEscape escape;
  if (end - in < 4) return escape;
  int32_t code = Hex4(in);
  int read = 4;
  if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return escape;
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (end - in < 10 || in[4] != '\\' || in[5] != 'u') return escape;
    const int32_t low = Hex4(in + 6);
    if (low < 0xDC00 || low > 0xDFFF) return escape;
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    read = 10;
  }
  escape.read = read;
  escape.nul = code == 0;
  char* const start = out;
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  escape.written = static_cast<int>(out - start);
  return escape;
}

// The byte a one-letter escape stands for, or -1 for a letter that is no
// escape ('u' is read apart).
int ShortEscape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return -1;
  }
}

// The content of a decoded literal.
struct LiteralContent {
  size_t size = 0;
  bool nul = false;  // holds a NUL, which the parser takes for its end
};

// Decodes the JSON string literal that `data` starts with (its opening
// quote) into `out`, which has room for data.size() bytes: the content is
// never longer than the literal. None when the literal is malformed, does
// not close, or anything but white space follows it. One contiguous buffer
// because the parser reads contiguous bytes by pointer, its fastest input.
// The positions stay in locals: stores through `out` could otherwise alias
// them and make every byte reload them.
std::optional<LiteralContent> DecodeLiteral(std::string_view data, char* out) {
  const char* in = data.data() + 1;
  const char* const end = data.data() + data.size();
  char* const start = out;
  bool nul = false;
  while (true) {
    // A run of plain bytes, eight at a time: each word is copied whole and
    // the run ends at its first byte that is not plain. The runs between
    // escapes are short, so no byte of them is looked at alone. (The
    // output never overtakes the input, so eight bytes always fit.)
    if (in != end && IsPlainLiteralByte(static_cast<unsigned char>(*in))) {
      if constexpr (std::endian::native == std::endian::little) {
        while (end - in >= static_cast<std::ptrdiff_t>(sizeof(uint64_t))) {
          uint64_t word = 0;
          std::memcpy(&word, in, sizeof(word));
          std::memcpy(out, &word, sizeof(word));
          const uint64_t stops = NonPlainLiteralBytes(word);
          if (stops != 0) {
            const auto plain = static_cast<size_t>(std::countr_zero(stops)) / 8;
            in += plain;
            out += plain;
            break;
          }
          in += sizeof(word);
          out += sizeof(word);
        }
      }
      while (in != end && IsPlainLiteralByte(static_cast<unsigned char>(*in))) *out++ = *in++;
    }
    if (in == end) return std::nullopt;
    const char c = *in++;
    if (c == '"') break;
    if (c != '\\' || in == end) return std::nullopt;  // a control character
    const char letter = *in++;
    // The list's own quotes, and backslashes of texts nested in it: the
    // commonest escapes by far.
    if (letter == '"' || letter == '\\') {
      *out++ = letter;
      continue;
    }
    if (letter == 'u') {
      const UnicodeEscape escape = DecodeUnicodeEscape(in, end, out);
      if (escape.read < 0) return std::nullopt;
      in += escape.read;
      out += escape.written;
      nul = nul || escape.nul;
      continue;
    }
    const int decoded = ShortEscape(letter);
    if (decoded < 0) return std::nullopt;
    *out++ = static_cast<char>(decoded);
  }
  for (; in != end; ++in) {
    if (*in != ' ' && *in != '\t' && *in != '\n' && *in != '\r') return std::nullopt;
  }
  return LiteralContent{static_cast<size_t>(out - start), nul};
}

}  // namespace

Result<size_t> CountListedRecords(std::string_view data) {
  if (data.empty() || data.front() != '"') {
    return std::unexpected(std::string("reply data is not a JSON text"));
  }
  std::string content;
  std::optional<LiteralContent> decoded;
  content.resize_and_overwrite(data.size(), [&](char* out, size_t) {
    decoded = DecodeLiteral(data, out);
    return decoded ? decoded->size : 0;
  });
  if (!decoded) return std::unexpected(std::string("reply data is not a JSON text"));
  // The parser would take a NUL for the end of the text; the record codec
  // refuses it.
  if (decoded->nul) return std::unexpected(std::string("not a list of records"));
  TaskListCounter counter;
  if (nlohmann::json::sax_parse(content.data(), content.data() + content.size(), &counter)) {
    return counter.count();
  }
  // The literal's raw bytes were not checked as UTF-8 above: a failure may
  // be theirs (escapes give only whole characters, so the content is valid
  // UTF-8 exactly when they are).
  if (!v1::json_text::IsValidUtf8(content)) {
    return std::unexpected(std::string("reply data is not a JSON text"));
  }
  return std::unexpected(std::string("not a list of records"));
}

}  // namespace quellith::scheduler::plugins

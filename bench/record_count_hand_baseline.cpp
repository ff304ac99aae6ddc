#include "bench/record_count_hand_baseline.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quellith::bench {
namespace {

// What LiteralBytes::Next gives besides a byte.
constexpr int kLiteralEnd = -1;  // the closing quote
constexpr int kLiteralBad = -2;  // malformed literal

// Containers open at once inside the list text, at most.
constexpr int kMaxListNesting = 1024;

bool IsJsonSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte that stands for itself inside a literal and needs no check.
bool IsPlainLiteralByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// The high bit of each of the eight bytes of `word` (in memory order, read
// little-endian) that is not plain; a flag may also stand above the lowest
// one without cause, so only the lowest set bit is exact.
uint64_t NonPlainLiteralBytes(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto zero_bytes = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const uint64_t control = (word - 0x20 * kOnes) & ~word & kHighs;  // below 0x20
  const uint64_t high = ((word + kOnes) | word) & kHighs;           // 0x7f and above
  return control | high | zero_bytes(word ^ ('"' * kOnes)) | zero_bytes(word ^ ('\\' * kOnes));
}

// The bytes that a JSON string literal stands for, decoded one at a time
// as they are read. Starts after the opening quote.
class LiteralBytes {
 public:
  explicit LiteralBytes(std::string_view raw) : raw_(raw), pos_(1) {}

  // The next byte, kLiteralEnd at the closing quote (and after it), or
  // kLiteralBad once the literal is found malformed (and after that).
  // Inlined into the scanner: it runs for nearly every byte outside the
  // list's strings.
  [[gnu::always_inline]] int Next() {
    if (queued_ == 0 && pos_ < raw_.size()) {
      const auto c = static_cast<unsigned char>(raw_[pos_]);
      if (IsPlainLiteralByte(c)) {
        ++pos_;
        return c;
      }
      // The quotes of the list's own strings: the commonest escape by far.
      if (c == '\\' && pos_ + 1 < raw_.size() && raw_[pos_ + 1] == '"') {
        pos_ += 2;
        return '"';
      }
    }
    return NextSlow();
  }

  // Moves past the run of plain bytes that comes next: the caller wants
  // none of them.
  void SkipPlainRun() {
    if (queued_ != 0) return;
    // Eight bytes at a time: the first byte that is not plain is found
    // without a branch per byte (the runs are short and of any length).
    if constexpr (std::endian::native == std::endian::little) {
      while (raw_.size() - pos_ >= sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, raw_.data() + pos_, sizeof(word));
        if (const uint64_t stops = NonPlainLiteralBytes(word); stops != 0) {
          pos_ += static_cast<size_t>(std::countr_zero(stops)) / 8;
          return;
        }
        pos_ += sizeof(word);
      }
    }
    while (pos_ < raw_.size() && IsPlainLiteralByte(static_cast<unsigned char>(raw_[pos_]))) ++pos_;
  }

  // Moves past the run of plain bytes that comes next and, when an escaped
  // quote follows it, past that too: true then. A string of the list whose
  // body needs no decoding ends so, and the caller wants none of it.
  bool SkipPlainRunToEscapedQuote() {
    if (queued_ != 0) return false;
    SkipPlainRun();
    if (pos_ + 1 < raw_.size() && raw_[pos_] == '\\' && raw_[pos_ + 1] == '"') {
      pos_ += 2;
      return true;
    }
    return false;
  }

  bool bad() const { return bad_; }

  // Whether the literal closed and nothing but white space follows it.
  bool ClosedAlone() const {
    if (!closed_) return false;
    for (char c : after_) {
      if (!IsJsonSpace(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }

 private:
  // Both end the bytes that Next and SkipPlainRun may read.
  int Fail() {
    bad_ = true;
    raw_ = {};
    pos_ = 0;
    return kLiteralBad;
  }
  int Close() {
    closed_ = true;
    after_ = raw_.substr(pos_);
    raw_ = raw_.substr(0, pos_);
    return kLiteralEnd;
  }

  [[gnu::noinline]] int NextSlow() {
    if (bad_) return kLiteralBad;
    if (queued_ != 0) {
      --queued_;
      return queue_[next_++];
    }
    if (closed_) return kLiteralEnd;
    if (pos_ >= raw_.size()) return Fail();
    const auto c = static_cast<unsigned char>(raw_[pos_++]);
    if (c == '"') return Close();
    if (c == '\\') return Escape();
    if (c < 0x20) return Fail();
    if (c < 0x80) return c;
    return Utf8Sequence(c);
  }

  // After a backslash.
  int Escape() {
    if (pos_ >= raw_.size()) return Fail();
    switch (raw_[pos_++]) {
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
        return CodePoint();
      default:
        return Fail();
    }
  }

  // Four hex digits at pos_, or -1.
  int32_t Hex4() {
    if (raw_.size() - pos_ < 4) return -1;
    int32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigit(static_cast<unsigned char>(raw_[pos_ + i]));
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    pos_ += 4;
    return value;
  }

  // After "\u": the code point (a surrogate pair is one), as UTF-8.
  int CodePoint() {
    int32_t code = Hex4();
    if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return Fail();
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (raw_.size() - pos_ < 2 || raw_[pos_] != '\\' || raw_[pos_ + 1] != 'u') return Fail();
      pos_ += 2;
      const int32_t low = Hex4();
      if (low < 0xDC00 || low > 0xDFFF) return Fail();
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (code < 0x80) return code;
    next_ = 0;
    if (code < 0x800) {
      queue_[0] = 0x80 | (code & 0x3f);
      queued_ = 1;
      return 0xc0 | (code >> 6);
    }
    if (code < 0x10000) {
      queue_[0] = 0x80 | ((code >> 6) & 0x3f);
      queue_[1] = 0x80 | (code & 0x3f);
      queued_ = 2;
      return 0xe0 | (code >> 12);
    }
    queue_[0] = 0x80 | ((code >> 12) & 0x3f);
    queue_[1] = 0x80 | ((code >> 6) & 0x3f);
    queue_[2] = 0x80 | (code & 0x3f);
    queued_ = 3;
    return 0xf0 | (code >> 18);
  }

  // A raw multi-byte UTF-8 sequence led by `lead`: checked whole, then
  // given byte by byte.
  int Utf8Sequence(unsigned char lead) {
    int follow = 0;
    unsigned char low = 0x80, high = 0xbf;  // range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
      follow = 1;
    } else if (lead == 0xe0) {
      follow = 2, low = 0xa0;
    } else if ((lead >= 0xe1 && lead <= 0xec) || lead == 0xee || lead == 0xef) {
      follow = 2;
    } else if (lead == 0xed) {
      follow = 2, high = 0x9f;
    } else if (lead == 0xf0) {
      follow = 3, low = 0x90;
    } else if (lead >= 0xf1 && lead <= 0xf3) {
      follow = 3;
    } else if (lead == 0xf4) {
      follow = 3, high = 0x8f;
    } else {
      return Fail();
    }
    if (raw_.size() - pos_ < static_cast<size_t>(follow)) return Fail();
    for (int i = 0; i < follow; ++i) {
      const auto c = static_cast<unsigned char>(raw_[pos_ + i]);
      const bool second = i == 0;
      if (c < (second ? low : 0x80) || c > (second ? high : 0xbf)) return Fail();
      queue_[i] = c;
    }
    pos_ += follow;
    next_ = 0;
    queued_ = follow;
    return lead;
  }

  std::string_view raw_;    // the literal, up to its closing quote once read
  std::string_view after_;  // what follows the closing quote
  size_t pos_;
  unsigned char queue_[3] = {};
  int queued_ = 0;
  int next_ = 0;
  bool closed_ = false;
  bool bad_ = false;
};

// Open containers: one bit each, set for an object.
class NestingBits {
 public:
  bool Push(bool object) {
    if (depth_ >= kMaxListNesting) return false;
    const uint64_t bit = uint64_t{1} << (depth_ % 64);
    words_[depth_ / 64] = object ? (words_[depth_ / 64] | bit) : (words_[depth_ / 64] & ~bit);
    ++depth_;
    return true;
  }
  void Pop() { --depth_; }
  bool TopIsObject() const { return (words_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }
  int depth() const { return depth_; }

 private:
  uint64_t words_[kMaxListNesting / 64] = {};
  int depth_ = 0;
};

// Reads the list inside the literal. `c_` is always the byte in hand.
class ListScanner {
 public:
  explicit ListScanner(LiteralBytes& bytes) : bytes_(bytes) {}

  // The number of records, or -1 when the list is malformed.
  int64_t Count() {
    Advance();
    if (c_ == 0xef && !(Take(0xef) && Take(0xbb) && Take(0xbf))) return -1;
    enum class Expect { kValue, kValueOrClose, kKey, kKeyOrClose, kCommaOrClose };
    Expect expect = Expect::kValue;
    int64_t records = 0;
    while (true) {
      SkipSpace();
      switch (expect) {
        case Expect::kValueOrClose:
          if (c_ == ']') {
            Close();
            expect = Expect::kCommaOrClose;
            break;
          }
          [[fallthrough]];
        case Expect::kValue: {
          // Only the outer list (or null) may stand alone, and only objects
          // (or null) may stand in it: those are the records.
          const int depth = nesting_.depth();
          if (depth == 0 && c_ != '[' && c_ != 'n') return -1;
          if (depth == 1) {
            if (c_ != '{' && c_ != 'n') return -1;
            ++records;
          }
          if (c_ == '{' || c_ == '[') {
            if (!nesting_.Push(c_ == '{')) return -1;
            expect = c_ == '{' ? Expect::kKeyOrClose : Expect::kValueOrClose;
            Advance();
            break;
          }
          if (!Scalar()) return -1;
          expect = Expect::kCommaOrClose;
          break;
        }
        case Expect::kKeyOrClose:
          if (c_ == '}') {
            Close();
            expect = Expect::kCommaOrClose;
            break;
          }
          [[fallthrough]];
        case Expect::kKey:
          if (c_ != '"' || !String()) return -1;
          SkipSpace();
          if (!Take(':')) return -1;
          expect = Expect::kValue;
          break;
        case Expect::kCommaOrClose:
          if (nesting_.depth() == 0) return c_ == kLiteralEnd ? records : -1;
          if (c_ == ',') {
            Advance();
            expect = nesting_.TopIsObject() ? Expect::kKey : Expect::kValue;
          } else if (c_ == (nesting_.TopIsObject() ? '}' : ']')) {
            Close();
          } else {
            return -1;
          }
          break;
      }
    }
  }

 private:
  void Advance() { c_ = bytes_.Next(); }
  bool Take(int wanted) {
    if (c_ != wanted) return false;
    Advance();
    return true;
  }
  void SkipSpace() {
    while (IsJsonSpace(c_)) Advance();
  }
  void Close() {
    nesting_.Pop();
    Advance();
  }

  bool Scalar() {
    switch (c_) {
      case '"':
        return String();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  bool Word(std::string_view word) {
    for (char letter : word) {
      if (!Take(static_cast<unsigned char>(letter))) return false;
    }
    return true;
  }

  // At the opening quote. Bytes of 0x80 and above were checked as UTF-8 by
  // the literal (and an escape there yields only well-formed UTF-8).
  bool String() {
    if (bytes_.SkipPlainRunToEscapedQuote()) {
      Advance();
      return true;
    }
    Advance();
    while (true) {
      if (c_ == '"') {
        Advance();
        return true;
      }
      if (c_ < 0x20) return false;  // a control character, or the literal ended
      if (c_ == '\\') {
        Advance();
        if (c_ == 'u') {
          if (!StringCodePoint()) return false;
          continue;
        }
        if (c_ != '"' && c_ != '\\' && c_ != '/' && c_ != 'b' && c_ != 'f' && c_ != 'n' &&
            c_ != 'r' && c_ != 't') {
          return false;
        }
      } else if (bytes_.SkipPlainRunToEscapedQuote()) {
        Advance();
        return true;
      }
      Advance();
    }
  }

  // At the "u" of an escape inside a string of the list; leaves the byte
  // after it in hand.
  bool StringCodePoint() {
    const int32_t code = Hex4AfterU();
    if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code < 0xD800 || code > 0xDBFF) return true;
    if (!Take('\\') || c_ != 'u') return false;
    const int32_t low = Hex4AfterU();
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  int32_t Hex4AfterU() {
    int32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      Advance();
      const int digit = HexDigit(c_);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    Advance();
    return value;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, whose value must not
  // overflow a double (the parser refuses such numbers).
  bool Number() {
    text_.clear();
    bool integral = true;
    if (c_ == '-') Keep();
    if (c_ == '0') {
      Keep();
    } else if (!Digits()) {
      return false;
    }
    if (c_ == '.') {
      integral = false;
      Keep();
      if (!Digits()) return false;
    }
    if (c_ == 'e' || c_ == 'E') {
      integral = false;
      Keep();
      if (c_ == '+' || c_ == '-') Keep();
      if (!Digits()) return false;
    }
    // An integer of up to 18 digits is always in range; any other number
    // is read as the parser reads it.
    constexpr size_t kSafeIntegerDigits = 18;
    if (integral && text_.size() <= kSafeIntegerDigits) return true;
    return std::isfinite(std::strtod(text_.c_str(), nullptr));
  }
  bool Digits() {
    if (c_ < '0' || c_ > '9') return false;
    while (c_ >= '0' && c_ <= '9') Keep();
    return true;
  }
  void Keep() {
    text_.push_back(static_cast<char>(c_));
    Advance();
  }

  LiteralBytes& bytes_;
  int c_ = kLiteralEnd;
  NestingBits nesting_;
  // The number in hand: its inline capacity (see NumberText) keeps numbers
  // of ordinary length off the heap.
  struct NumberText {
    void clear() {
      size_ = 0;
      spill_.clear();
    }
    void push_back(char c) {
      if (size_ + 1 < sizeof(inline_)) {
        inline_[size_++] = c;
        inline_[size_] = '\0';
        return;
      }
      if (spill_.empty()) spill_.assign(inline_, size_);
      spill_.push_back(c);
      ++size_;
    }
    size_t size() const { return size_; }
    const char* c_str() const { return spill_.empty() ? inline_ : spill_.c_str(); }

   private:
    char inline_[513] = {};
    size_t size_ = 0;
    std::string spill_;
  } text_;
};

}  // namespace

Result<size_t> HandScannerCount(std::string_view data) {
  if (data.empty() || data.front() != '"') {
    return std::unexpected(std::string("reply data is not a JSON text"));
  }
  LiteralBytes bytes(data);
  ListScanner scanner(bytes);
  const int64_t records = scanner.Count();
  if (bytes.bad() || (records >= 0 && !bytes.ClosedAlone())) {
    return std::unexpected(std::string("reply data is not a JSON text"));
  }
  if (records < 0) return std::unexpected(std::string("not a list of records"));
  return static_cast<size_t>(records);
}

}  // namespace quellith::bench

#include "pkg/api/v1/datetime.h"

#include <time.h>

#include <algorithm>
#include <limits>

namespace quellith::v1 {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int kMaxOffset = 24 * 3600 - 60;  // +-23:59

// Days between 1970-01-01 and the given proleptic Gregorian date.
// Counts in 400-year cycles of 146097 days, with the year taken to start on
// 1 March so that the leap day falls at the end of it.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  if (month <= 2) --year;
  const int64_t cycle = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_cycle = year - cycle * 400;                        // 0 .. 399
  const int month_from_march = month > 2 ? month - 3 : month + 9;          // 0 .. 11
  const int64_t day_of_year = (153 * month_from_march + 2) / 5 + day - 1;  // 0 .. 365
  const int64_t day_of_cycle =
      year_of_cycle * 365 + year_of_cycle / 4 - year_of_cycle / 100 + day_of_year;
  // 719468 days from 0000-03-01 to 1970-01-01.
  return cycle * 146097 + day_of_cycle - 719468;
}

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// Inverse of DaysFromCivil.
CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t cycle = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_cycle = days - cycle * 146097;  // 0 .. 146096
  const int64_t year_of_cycle =
      (day_of_cycle - day_of_cycle / 1460 + day_of_cycle / 36524 - day_of_cycle / 146096) /
      365;  // 0 .. 399
  const int64_t day_of_year =
      day_of_cycle - (365 * year_of_cycle + year_of_cycle / 4 - year_of_cycle / 100);
  const int month_from_march = static_cast<int>((5 * day_of_year + 2) / 153);
  const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const int month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const int64_t year = year_of_cycle + cycle * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int NormaliseOffset(int64_t offset_seconds) {
  const int64_t minutes = offset_seconds / 60 * 60;  // toward zero
  return static_cast<int>(std::clamp<int64_t>(minutes, -kMaxOffset, kMaxOffset));
}

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A forward-only reader over the text being parsed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  bool Consume(char c) {
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  // Consumes one of the characters in `set`, storing it in `out`.
  bool ConsumeOneOf(std::string_view set, char& out) {
    if (AtEnd() || set.find(text_[pos_]) == std::string_view::npos) return false;
    out = text_[pos_++];
    return true;
  }
  // Exactly `n` decimal digits.
  bool Number(int n, int& out) {
    if (text_.size() - pos_ < static_cast<size_t>(n)) return false;
    int value = 0;
    for (int i = 0; i < n; ++i) {
      const char c = text_[pos_ + static_cast<size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<size_t>(n);
    out = value;
    return true;
  }
  // One or more decimal digits; returns how many.
  size_t Digits() {
    const size_t start = pos_;
    while (!AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ - start;
  }
  // One or more characters matching `pred`.
  template <typename Pred>
  bool Word(Pred pred) {
    const size_t start = pos_;
    while (!AtEnd() && pred(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  std::string_view Rest() const { return text_.substr(pos_); }
  size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

struct Fields {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int offset = 0;  // seconds east of UTC
};

// "YYYY-MM-DD<sep>HH:MM:SS[.f{1,9}]", where <sep> is one of `separators`.
bool ReadDateTime(Reader& r, std::string_view separators, Fields& f) {
  char sep = 0;
  if (!(r.Number(4, f.year) && r.Consume('-') && r.Number(2, f.month) && r.Consume('-') &&
        r.Number(2, f.day) && r.ConsumeOneOf(separators, sep) && r.Number(2, f.hour) &&
        r.Consume(':') && r.Number(2, f.minute) && r.Consume(':') && r.Number(2, f.second))) {
    return false;
  }
  f.nanos = 0;
  if (r.Consume('.')) {
    const std::string_view rest = r.Rest();
    const size_t n = r.Digits();
    if (n < 1 || n > 9) return false;
    int32_t nanos = 0;
    for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < n ? rest[i] - '0' : 0);
    f.nanos = nanos;
  }
  return true;
}

// "+HH:MM" / "-HH:MM", or with `colon_optional` also "+HHMM".
bool ReadNumericOffset(Reader& r, bool colon_optional, Fields& f) {
  char sign = 0;
  int hours = 0, minutes = 0;
  if (!r.ConsumeOneOf("+-", sign) || !r.Number(2, hours)) return false;
  if (!r.Consume(':') && !colon_optional) return false;
  if (!r.Number(2, minutes)) return false;
  if (hours >= 24 || minutes >= 60) return false;
  f.offset = (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

// Checks ranges and turns the fields into Unix seconds (UTC); false when a
// field is out of range or the instant is outside the supported years.
bool ToUnixSeconds(const Fields& f, int64_t& seconds) {
  if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > DaysInMonth(f.year, f.month) || f.hour >= 24 || f.minute >= 60 || f.second >= 60) {
    return false;
  }
  const int64_t local = DaysFromCivil(f.year, f.month, f.day) * kSecondsPerDay + f.hour * 3600 +
                        f.minute * 60 + f.second;
  seconds = local - f.offset;
  return true;
}

std::string Quote(std::string_view text) {
  constexpr size_t kMaxShown = 64;
  std::string out = "\"";
  out.append(text.substr(0, kMaxShown));
  if (text.size() > kMaxShown) out.append("...");
  out.push_back('"');
  return out;
}

void AppendPadded(std::string& out, int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out.push_back('-');
  if (static_cast<int>(digits.size()) < width) {
    out.append(static_cast<size_t>(width) - digits.size(), '0');
  }
  out.append(digits);
}

// "YYYY-MM-DD<sep>HH:MM:SS" for the given Unix seconds.
void AppendDateTime(std::string& out, int64_t seconds, char sep) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t second_of_day = seconds - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  AppendPadded(out, date.year, 4);
  out.push_back('-');
  AppendPadded(out, date.month, 2);
  out.push_back('-');
  AppendPadded(out, date.day, 2);
  out.push_back(sep);
  AppendPadded(out, second_of_day / 3600, 2);
  out.push_back(':');
  AppendPadded(out, second_of_day / 60 % 60, 2);
  out.push_back(':');
  AppendPadded(out, second_of_day % 60, 2);
}

}  // namespace

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t t = ts.tv_sec;
  int64_t offset = 0;
  if (localtime_r(&t, &local) != nullptr) offset = local.tm_gmtoff;
  return Time(static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec),
              NormaliseOffset(offset));
}

Time Time::FromUnixNanos(int64_t nanos, int offset_seconds) {
  // Remainder first: seconds * 1e9 itself may not fit (nanos = INT64_MIN).
  int64_t rest = nanos % kNanosPerSecond;
  int64_t seconds = nanos / kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  return Time(seconds, static_cast<int32_t>(rest), NormaliseOffset(offset_seconds));
}

Result<Time> Time::ParseRFC3339(std::string_view text) {
  Reader r(text);
  Fields f;
  bool ok = ReadDateTime(r, "Tt", f);
  if (ok) {
    if (r.Consume('Z') || r.Consume('z')) {
      f.offset = 0;
    } else {
      ok = ReadNumericOffset(r, /*colon_optional=*/false, f);
    }
  }
  int64_t seconds = 0;
  if (ok && r.AtEnd() && ToUnixSeconds(f, seconds) && seconds >= kMinSeconds &&
      seconds <= kMaxSeconds) {
    return Time(seconds, f.nanos, f.offset);
  }
  return std::unexpected("parsing time " + Quote(text) + " as RFC 3339 failed");
}

Result<Time> Time::Parse(std::string_view text) {
  if (auto t = ParseRFC3339(text)) return t;

  // "YYYY-MM-DD HH:MM:SS[.f]" then an optional zone.
  Reader r(text);
  Fields f;
  bool ok = ReadDateTime(r, " ", f);
  if (ok && !r.AtEnd()) {
    const bool blank = r.Consume(' ');
    if (r.Consume('Z') || r.Consume('z')) {
      f.offset = 0;
    } else if (ReadNumericOffset(r, /*colon_optional=*/true, f)) {
      // Go's time.String() form: " MST" and perhaps " m=+0.000123" follow.
      if (blank && r.Consume(' ')) {
        ok = r.Word([](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '-' || c == '_';
        });
        if (ok && r.Consume(' ')) {
          char sign = 0;
          ok = r.Consume('m') && r.Consume('=') && r.ConsumeOneOf("+-", sign) && r.Digits() > 0 &&
               (!r.Consume('.') || r.Digits() > 0);
        }
      }
    } else {
      ok = false;
    }
  }
  int64_t seconds = 0;
  if (ok && r.AtEnd() && ToUnixSeconds(f, seconds) && seconds >= kMinSeconds &&
      seconds <= kMaxSeconds) {
    return Time(seconds, f.nanos, f.offset);
  }
  return std::unexpected("unsupported date-time " + Quote(text));
}

Result<Time> Time::ParseSortableUtc(std::string_view text) { return Parse(text); }

std::string Time::RFC3339() const {
  std::string out;
  out.reserve(35);
  AppendDateTime(out, seconds_ + offset_, 'T');
  if (nanos_ != 0) {
    int32_t nanos = nanos_;
    int width = 9;
    while (nanos % 10 == 0) {
      nanos /= 10;
      --width;
    }
    out.push_back('.');
    AppendPadded(out, nanos, width);
  }
  if (offset_ == 0) {
    out.push_back('Z');
  } else {
    const int magnitude = offset_ < 0 ? -offset_ : offset_;
    out.push_back(offset_ < 0 ? '-' : '+');
    AppendPadded(out, magnitude / 3600, 2);
    out.push_back(':');
    AppendPadded(out, magnitude / 60 % 60, 2);
  }
  return out;
}

std::string Time::SortableUtc() const {
  std::string out;
  out.reserve(29);
  AppendDateTime(out, seconds_, ' ');
  out.push_back('.');
  AppendPadded(out, nanos_, 9);
  return out;
}

Result<int64_t> Time::CheckedUnixNanos() const {
  // Before the epoch, borrow a second so that the product cannot overflow
  // when the sum would still fit (INT64_MIN itself, for example).
  int64_t whole = seconds_;
  int64_t part = nanos_;
  if (whole < 0 && part > 0) {
    ++whole;
    part -= kNanosPerSecond;
  }
  int64_t scaled = 0;
  int64_t total = 0;
  if (__builtin_mul_overflow(whole, kNanosPerSecond, &scaled) ||
      __builtin_add_overflow(scaled, part, &total)) {
    return std::unexpected("time " + RFC3339() + " in Unix nanoseconds failed: out of int64 range");
  }
  return total;
}

int64_t Time::UnixNanos() const {
  if (auto n = CheckedUnixNanos()) return *n;
  return seconds_ < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

int64_t Time::UnixMillis() const { return seconds_ * 1000 + nanos_ / 1'000'000; }

Time Time::In(int offset_seconds) const {
  return Time(seconds_, nanos_, NormaliseOffset(offset_seconds));
}

Time Time::Add(std::chrono::nanoseconds d) const {
  const int64_t count = d.count();
  int64_t seconds = seconds_ + count / kNanosPerSecond;  // |count / 1e9| < 9.3e9: no overflow
  int64_t nanos = int64_t{nanos_} + count % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  }
  if (seconds < kMinSeconds) return Time(kMinSeconds, 0, offset_);
  if (seconds > kMaxSeconds) return Time(kMaxSeconds, 999'999'999, offset_);
  return Time(seconds, static_cast<int32_t>(nanos), offset_);
}

}  // namespace quellith::v1

// Date-times in every accepted form. Whatever is read is written as RFC 3339
// text that reads back to the same instant and offset, in its own offset and
// in offsets taken from the input (the range's ends included), and as
// sortable text that reads back too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/datetime.h"

using namespace quellith;

namespace {

void CheckWritten(const v1::Time& t) {
  const std::string text = t.RFC3339();
  auto back = v1::Time::ParseRFC3339(text);
  fuzz::Check(back.has_value(), "RFC 3339 text reads back", text + "\n" + fuzz::ErrorOf(back));
  fuzz::Check(*back == t && back->offset_seconds() == t.offset_seconds(),
              "RFC 3339 text keeps instant and offset", text + " " + back->RFC3339());
  const std::string sortable = t.SortableUtc();
  auto sorted = v1::Time::ParseSortableUtc(sortable);
  fuzz::Check(sorted.has_value() && *sorted == t, "sortable text reads back", sortable);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = v1::Time::ParseRFC3339(text);
  auto any = v1::Time::Parse(text);
  if (strict) {
    fuzz::Check(any.has_value() && *any == *strict, "every RFC 3339 text is a date-time",
                std::string(text));
  }
  (void)v1::Time::ParseSortableUtc(text);
  if (!any) return 0;
  CheckWritten(*any);
  (void)any->CheckedUnixNanos();
  (void)any->UnixMillis();
  // Offsets and shifts from the input's bytes, and the widest offsets.
  int32_t offset = 0;
  int64_t shift = 0;
  std::memcpy(&offset, data, std::min(size, sizeof offset));
  if (size > sizeof offset) {
    std::memcpy(&shift, data + sizeof offset, std::min(size - sizeof offset, sizeof shift));
  }
  for (int o : {offset % 86400, 86340, -86340, 8 * 3600, -5 * 3600}) {
    CheckWritten(any->In(o));
    CheckWritten(any->In(o).Add(std::chrono::nanoseconds(shift)));
  }
  return 0;
}

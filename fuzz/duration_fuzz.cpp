// Lifetime and duration texts, and duration text writing from any count.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pkg/apiserver/handler/oauth/lifetime.h"
#include "util/common/duration.h"

using namespace quellith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto seconds = util::ParseDurationStringToSecondInt(text);
  if (seconds) fuzz::Check(*seconds >= 0, "durations are not negative", std::string(text));
  auto lifetime = oauth::parseTokenExpiredDurationTime(text);
  if (lifetime) {
    // A lifetime that is accepted gives, in every zone, an expiry that reads
    // back, or a refusal; never a text no reader accepts.
    for (const char* zone : {"UTC0", "CST-8", "XYZ-14", "EST5", "ABC+12"}) {
      ::setenv("TZ", zone, 1);
      ::tzset();
      auto expiry = oauth::genExpiredTimeUnix(1714557600, *lifetime);
      if (expiry && expiry->has_value()) {
        const std::string written = (*expiry)->RFC3339();
        fuzz::Check(v1::Time::ParseRFC3339(written).has_value(), "expiry reads back",
                    written + " in " + zone);
      }
    }
    ::unsetenv("TZ");
    ::tzset();
  }
  int64_t nanos = 0;
  std::memcpy(&nanos, data, std::min(size, sizeof nanos));
  const std::string written = util::DurationString(std::chrono::nanoseconds(nanos));
  fuzz::Check(!written.empty(), "a duration is never written empty");
  return 0;
}

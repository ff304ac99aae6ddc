// draxa_load_probe <libdraxa.so to copy> <folder>
//
// Collects once, puts a copy of the library into the folder as libdraxa.so
// (in place of any library there), and collects again, printing one line per collection: "error:
// <text>" or "count: <DeviceCount>" or "none".
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "pkg/manager/collection/draxa/draxa.h"

namespace {

void Report(const quellith::draxa::DraxaCollector& collector) {
  auto collected = collector.Collect();
  if (!collected) {
    std::printf("error: %s", collected.error().c_str());  // the text ends in a line break
  } else if (!collected->has_value()) {
    std::printf("none\n");
  } else {
    std::printf("count: %d\n", static_cast<int>((*collected)->DeviceCount));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <libdraxa.so> <folder>\n", argv[0]);
    return 1;
  }
  const quellith::draxa::DraxaCollector collector;
  Report(collector);
  std::error_code error;
  // A new file, not one rewritten in place: the loader may still map the old.
  std::filesystem::remove(std::filesystem::path(argv[2]) / "libdraxa.so", error);
  std::filesystem::copy_file(argv[1], std::filesystem::path(argv[2]) / "libdraxa.so", error);
  if (error) {
    std::fprintf(stderr, "copy failed: %s\n", error.message().c_str());
    return 1;
  }
  Report(collector);
  return 0;
}

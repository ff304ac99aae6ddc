// A private temporary folder for targets that read files: made once per
// process, removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace quellith::fuzz {

inline const std::string& TempDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/quellith-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(TempDir(), ignored);
    });
    return std::string(pattern);
  }();
  return dir;
}

// Writes `content` to `name` inside TempDir() and returns its path.
inline std::string WriteTempFile(std::string_view name, std::string_view content) {
  const std::string path = TempDir() + "/" + std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

}  // namespace quellith::fuzz

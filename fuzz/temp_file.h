// A private temporary folder for targets that read files: made once per
// process, removed at exit.
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quellith::fuzz {

// The folder, removed when the process ends normally.
struct TempFolder {
  std::string path;
  TempFolder() {
    char pattern[] = "/tmp/quellith-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

inline const std::string& TempDir() {
  static const TempFolder folder;
  return folder.path;
}

// Writes `content` to `name` inside TempDir() and returns its path.
inline std::string WriteTempFile(std::string_view name, std::string_view content) {
  const std::string path = TempDir() + "/" + std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

}  // namespace quellith::fuzz

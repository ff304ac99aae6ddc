#include "pkg/cli/output/yaml_input.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quellith::cli::output {
namespace {

namespace fs = std::filesystem;

bool HasYamlExtension(const fs::path& path) {
  const std::string extension = path.filename().extension().string();
  return extension == ".yaml" || extension == ".yml";
}

Result<std::string> ReadBytes(const std::string& path) {
  auto fail = [&](const std::string& cause) -> Result<std::string> {
    return std::unexpected(fmt::format("Failed to read file {}: {}\n", path, cause));
  };
  std::error_code error;
  if (fs::is_directory(path, error)) return fail("is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return fail("read error");
  return bytes.str();
}

}  // namespace

Result<bool> IsFilePath(const std::string& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory || path.empty()) {
      return std::unexpected(fmt::format("Path {} does not exist.\n", path));
    }
    return std::unexpected(fmt::format("Error accessing path {}: {}\n", path, error.message()));
  }
  return status.type() != fs::file_type::directory;
}

Result<std::string> LoadYamlFromFile(const std::string& path) {
  if (!HasYamlExtension(path)) {
    return std::unexpected("File format error, must input .yaml or .yml file.");
  }
  return ReadBytes(path);
}

Result<std::vector<YamlFile>> LoadYamlFromDir(const std::string& path) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  if (error) return std::unexpected(fmt::format("Failed to read directory: {}\n", error.message()));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  std::vector<YamlFile> files;
  for (const auto& entry : entries) {
    std::error_code ignored;
    if (entry.is_directory(ignored)) continue;
    if (!HasYamlExtension(entry.path())) continue;
    std::string joined = (fs::path(path) / entry.path().filename()).string();
    auto bytes = ReadBytes(joined);
    if (!bytes) return ErrorOf(bytes);
    files.push_back({.path = std::move(joined), .bytes = std::move(*bytes)});
  }
  return files;
}

Result<std::vector<YamlFile>> LoadYamlFiles(const std::string& path) {
  auto is_file = IsFilePath(path);
  if (!is_file) return ErrorOf(is_file);
  if (*is_file) {
    auto bytes = LoadYamlFromFile(path);
    if (!bytes) return ErrorOf(bytes);
    return std::vector<YamlFile>{{.path = path, .bytes = std::move(*bytes)}};
  }
  return LoadYamlFromDir(path);
}

Result<std::vector<std::string>> LoadYamlData(const std::string& path) {
  auto files = LoadYamlFiles(path);
  if (!files) return ErrorOf(files);
  std::vector<std::string> documents;
  documents.reserve(files->size());
  for (auto& file : *files) documents.push_back(std::move(file.bytes));
  return documents;
}

}  // namespace quellith::cli::output

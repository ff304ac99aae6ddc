#include "util/common/env_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace quellith::util {
namespace {

constexpr size_t kMaxLine = 64 * 1024;
constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool IsComment(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  return !trimmed.empty() && trimmed.front() == '#';
}

// True when the line is a KEY=value line whose key is `key`.
bool HasKey(std::string_view line, std::string_view key) {
  if (IsComment(line)) return false;
  const size_t eq = line.find('=');
  return eq != std::string_view::npos && Trim(line.substr(0, eq)) == key;
}

std::string SystemError(int error) { return std::strerror(error); }

std::expected<std::string, std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open file={}: {}", path, SystemError(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("read content error from file: {}", path));
  return text.str();
}

// Writes `text` to a temporary file next to `path` with `mode` (and, where
// allowed, the old owner), flushes it to disk and renames it over `path`.
std::expected<void, std::string> ReplaceFile(const std::string& path, const std::string& text,
                                             const struct stat& old) {
  auto fail = [&](std::string_view step, int error) {
    return std::unexpected(
        fmt::format("write file={} failed, {}: {}", path, step, SystemError(error)));
  };
  std::string temp = path + ".tmp.XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return fail("create temporary file", errno);
  auto abandon = [&](std::string_view step) {
    const int error = errno;
    close(fd);
    unlink(temp.c_str());
    return fail(step, error);
  };
  for (size_t written = 0; written < text.size();) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("write");
    written += static_cast<size_t>(n);
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) return abandon("keep mode");
  // Keeping the owner needs privileges; without them the writer owns it.
  (void)!fchown(fd, old.st_uid, old.st_gid);
  if (fsync(fd) != 0) return abandon("sync");
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    return fail("close", error);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    return fail("rename", error);
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> GetContentWithKeywordFromFile(const std::string& path,
                                                                      std::string_view key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open file={}: {}", path, SystemError(errno)));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxLine) {
      return std::unexpected(std::string("read content error from file: token too long"));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (HasKey(line, key)) return line;
  }
  if (in.bad()) {
    return std::unexpected(
        fmt::format("read content error from file: {}", SystemError(errno)));
  }
  return std::string();
}

std::string EnvLineValue(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view value = line.substr(eq + 1);
  if (value.find('"') != std::string_view::npos) {
    const size_t first = value.find_first_not_of('"');
    value = first == std::string_view::npos
                ? std::string_view{}
                : value.substr(first, value.find_last_not_of('"') - first + 1);
  }
  return std::string(value);
}

std::expected<void, std::string> updateConfigKeyValue(const std::string& path,
                                                      std::string_view key,
                                                      std::string_view value) {
  if (value.find_first_of(std::string_view("\n\r\t\\#\0", 6)) != std::string_view::npos) {
    return std::unexpected(std::string("invalid character in newValue"));
  }
  if (key.empty() || key.find_first_of("=# \t\r\n\v\f") != std::string_view::npos) {
    return std::unexpected(std::string("invalid character in key"));
  }

  // Rewrite the file a symbolic link points at, not the link.
  char* resolved = realpath(path.c_str(), nullptr);
  const std::string target = resolved != nullptr ? resolved : path;
  std::free(resolved);

  auto text = ReadWhole(target);
  if (!text) return std::unexpected(std::move(text.error()));
  struct stat old {};
  if (stat(target.c_str(), &old) != 0) {
    return std::unexpected(fmt::format("cannot open file={}: {}", path, SystemError(errno)));
  }

  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t end = text->find('\n', start);
    const size_t length = end == std::string::npos ? std::string::npos : end - start;
    lines.push_back(text->substr(start, length));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  bool replaced = false;
  for (auto& line : lines) {
    std::string_view body = line;
    const bool crlf = !body.empty() && body.back() == '\r';
    if (crlf) body.remove_suffix(1);
    if (!HasKey(body, key)) continue;
    std::string updated(body.substr(0, body.find_first_not_of(" \t")));
    updated += key;
    updated += '=';
    updated += value;
    const size_t hash = body.find('#', 1);
    if (hash != std::string_view::npos) {
      updated += ' ';
      updated += body.substr(hash);
    }
    if (crlf) updated += '\r';
    line = std::move(updated);
    replaced = true;
  }
  if (!replaced) {
    return std::unexpected(
        fmt::format("not found key filed={} from share-quellith.env file.", key));
  }

  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) joined += '\n';
    joined += lines[i];
  }
  return ReplaceFile(target, joined, old);
}

}  // namespace quellith::util

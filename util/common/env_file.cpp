#include "util/common/env_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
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

Result<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open file={}: {}", path, SystemError(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("read content error from file: {}", path));
  return text.str();
}

using WriteResult = Outcome;

// The failure of one step of rewriting `path`.
std::unexpected<std::string> WriteFailure(const std::string& path, std::string_view step,
                                          int error) {
  return std::unexpected(
      fmt::format("write file={} failed, {}: {}", path, step, SystemError(error)));
}

// Writes all of `text` at `offset` of `fd`; false with errno set on failure.
bool WriteAll(int fd, std::string_view text, off_t offset) {
  for (size_t written = 0; written < text.size();) {
    const ssize_t n = pwrite(fd, text.data() + written, text.size() - written,
                             offset + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// Syncs the directory that holds `path`, so that a rename or removal in it
// survives a crash.
WriteResult SyncDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return WriteFailure(path, "open directory", errno);
  const bool synced = fsync(dir_fd) == 0;
  const int error = errno;
  close(dir_fd);
  if (!synced) return WriteFailure(path, "sync directory", error);
  return {};
}

// Writes `text` to a new temporary file next to `path` with the old file's
// mode (and, where allowed, its owner) and syncs it. Returns its name.
Result<std::string> WriteSyncedCopy(const std::string& path, std::string_view text,
                                    const struct stat& old) {
  std::string temp = path + ".tmp.XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return WriteFailure(path, "create temporary file", errno);
  auto abandon = [&](std::string_view step) {
    const int error = errno;
    close(fd);
    unlink(temp.c_str());
    return WriteFailure(path, step, error);
  };
  if (!WriteAll(fd, text, 0)) return abandon("write");
  if (fchmod(fd, old.st_mode & 07777) != 0) return abandon("keep mode");
  // Keeping the owner needs privileges; without them the writer owns it.
  (void)!fchown(fd, old.st_uid, old.st_gid);
  if (fsync(fd) != 0) return abandon("sync");
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    return WriteFailure(path, "close", error);
  }
  return temp;
}

// Replaces the content of the file at `path` (whose content is `old_text`)
// by `text` through the file itself, keeping its inode, links and mounts.
// Room for a longer text is reserved before anything is written, so a full
// disk fails without touching the file; a later failure writes `old_text`
// back as far as it can.
WriteResult RewriteInPlace(const std::string& path, std::string_view text,
                           std::string_view old_text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return WriteFailure(path, "open in place", errno);
  auto fail = [&](std::string_view step, bool touched) {
    const int error = errno;
    if (touched && WriteAll(fd, old_text, 0)) {
      (void)!ftruncate(fd, static_cast<off_t>(old_text.size()));
      (void)!fsync(fd);
    }
    close(fd);
    return WriteFailure(path, step, error);
  };
  if (text.size() > old_text.size() &&
      fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(text.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return fail("reserve space in place", false);
  }
  if (!WriteAll(fd, text, 0)) return fail("write in place", true);
  if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) return fail("truncate in place", true);
  if (fsync(fd) != 0) return fail("sync in place", true);
  if (close(fd) != 0) return WriteFailure(path, "close in place", errno);
  return {};
}

// Replaces the file at `path` (content `old_text`, status `old`) by `text`:
// through a synced temporary file renamed over it, or in place where a
// rename would not replace that file for every name and mount that shows it.
WriteResult ReplaceFile(const std::string& path, std::string_view text, std::string_view old_text,
                        const struct stat& old) {
  auto temp = WriteSyncedCopy(path, text, old);
  if (!temp) return ErrorOf(temp);
  // A rename would give this name a new inode and leave the other hard
  // links with the old text.
  if (old.st_nlink <= 1) {
    if (rename(temp->c_str(), path.c_str()) == 0) return SyncDirectory(path);
    const int error = errno;
    // EBUSY: the file is a mount point of its own (a bind mount); EXDEV: the
    // file system will not move a new file onto this one.
    if (error != EBUSY && error != EXDEV) {
      unlink(temp->c_str());
      return WriteFailure(path, "rename", error);
    }
  }
  // The synced copy stays until the file itself is synced, so that a crash
  // in between leaves the whole new text on disk.
  auto written = RewriteInPlace(path, text, old_text);
  unlink(temp->c_str());
  if (!written) return written;
  return SyncDirectory(path);
}

// Reads the next line of `in` into `line` (line feed removed) without
// reading further into it than kMaxLine. False at the end of the stream.
Result<bool> NextLine(std::istream& in, std::vector<char>& buffer, std::string_view& line) {
  buffer.resize(kMaxLine + 1);
  in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  if (in.bad()) {
    return std::unexpected(fmt::format("read content error from file: {}", SystemError(errno)));
  }
  const auto got = static_cast<size_t>(in.gcount());
  if (in.fail()) {
    // Without the end of the stream, a failure means the buffer filled up
    // before a line feed came.
    if (!in.eof()) {
      return std::unexpected(std::string("read content error from file: token too long"));
    }
    return false;
  }
  // The line feed, when one ended the line, is counted but not stored.
  line = std::string_view(buffer.data(), in.eof() ? got : got - 1);
  return true;
}

}  // namespace

Result<std::string> GetContentWithKeywordFromStream(std::istream& in, std::string_view key) {
  std::vector<char> buffer;
  std::string_view line;
  while (true) {
    auto more = NextLine(in, buffer, line);
    if (!more) return ErrorOf(more);
    if (!*more) return std::string();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (HasKey(line, key)) return std::string(line);
  }
}

Result<std::string> GetContentWithKeywordFromFile(const std::string& path, std::string_view key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open file={}: {}", path, SystemError(errno)));
  return GetContentWithKeywordFromStream(in, key);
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

bool EnvValueReadsBack(std::string_view key, std::string_view value) {
  if (value.find_first_of(std::string_view("\n\r\t\\#\0\"", 7)) != std::string_view::npos) {
    return false;
  }
  return key.size() + 1 + value.size() + 1 < kMaxLine;
}

Outcome updateConfigKeyValue(const std::string& path, std::string_view key,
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
  if (!text) return ErrorOf(text);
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
  return ReplaceFile(target, joined, *text, old);
}

}  // namespace quellith::util

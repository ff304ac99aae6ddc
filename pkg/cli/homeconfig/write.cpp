#include "pkg/cli/homeconfig/write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "util/log/log.h"

namespace quellith::cli::homeconfig {

namespace {

std::string Cause() { return std::strerror(errno); }

// A descriptor closed when it goes out of scope (unless released).
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Creates the missing ancestors of `dir` and `dir` itself, top down, each
// with mode 0700.
Outcome MakeMissing(const std::string& dir) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = std::filesystem::path(dir).lexically_normal();
       !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return std::unexpected(fmt::format("{}: {}", p.string(), Cause()));
    missing.push_back(p);
    if (p.parent_path() == p) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("{}: {}", it->string(), Cause()));
    }
  }
  return {};
}

// The directory opened without following a link, checked to be the running
// user's own.
Result<int> OpenOwnDirectory(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(Cause());
  if (S_ISLNK(st.st_mode)) return std::unexpected(dir + " is a symbolic link, not a directory");
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir + " is not a directory");
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(Cause());
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Cause());
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(dir + " belongs to another user, refusing to use it");
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(Cause());
  }
  return fd.release();
}

std::string RandomSuffix() {
  std::random_device random;
  return fmt::format("{:08x}{:08x}", random(), random());
}

Outcome WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(Cause());
    if (put == 0) return std::unexpected(std::string("nothing written"));
    text.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

}  // namespace

Outcome PrepareDirectory(const std::string& dir) {
  auto fail = [&](const std::string& cause) {
    return std::unexpected(fmt::format("mkdir {} failed, {}", dir, cause));
  };
  if (auto made = MakeMissing(dir); !made) return fail(made.error());
  auto opened = OpenOwnDirectory(dir);
  if (!opened) return fail(opened.error());
  ::close(*opened);
  return {};
}

Outcome SaveHomeConfig(const WriteLocation& where, const BrimConfig& config,
                       const FaultHook& fault) {
  auto yaml = EncodeBrimConfig(config);
  if (!yaml) {
    return std::unexpected(fmt::format("encode home config data to yaml failed, {}", yaml.error()));
  }
  auto opened = OpenOwnDirectory(where.dir);
  if (!opened) {
    return std::unexpected(
        fmt::format("cannot create or open filepath={}, error={}", where.file, opened.error()));
  }
  Fd dir(*opened);
  const std::string name = std::filesystem::path(where.file).filename().string();

  std::string temp_name;
  Fd file;
  for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
    temp_name = "." + name + ".tmp-" + RandomSuffix();
    file.reset(::openat(dir.get(), temp_name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0 && errno != EEXIST) break;
  }
  const std::string temp_path = where.dir + "/" + temp_name;
  if (file.get() < 0) {
    return std::unexpected(
        fmt::format("cannot create or open filepath={}, error={}", temp_path, Cause()));
  }

  // From here on every failure removes the temporary file.
  auto fail = [&](std::string_view step, const std::string& path, const std::string& cause) {
    if (file.get() >= 0) ::close(file.release());
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return std::unexpected(fmt::format("{} {} failed, {}", step, path, cause));
  };
  auto step = [&](std::string_view what) -> Outcome { return fault ? fault(what) : Outcome{}; };

  // The umask may have taken bits the owner needs; never more than 0600.
  if (::fchmod(file.get(), 0600) != 0) return fail("write", temp_path, Cause());
  if (auto ok = step("write"); !ok) return fail("write", temp_path, ok.error());
  if (auto written = WriteAll(file.get(), *yaml); !written) {
    return fail("write", temp_path, written.error());
  }
  if (auto ok = step("flush"); !ok) return fail("flush", temp_path, ok.error());
  if (::fsync(file.get()) != 0) return fail("flush", temp_path, Cause());
  if (auto ok = step("close"); !ok) return fail("close", temp_path, ok.error());
  if (::close(file.release()) != 0) return fail("close", temp_path, Cause());
  if (auto ok = step("rename"); !ok) return fail("rename", temp_path, ok.error());
  if (::renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str()) != 0) {
    return fail("rename", temp_path, Cause());
  }
  // The new name is in place; a failed flush of the directory only risks
  // the rename on a crash, so it is worth a warning, not a failure.
  if (::fsync(dir.get()) != 0) {
    log::Warning("flush directory {} failed, {}", where.dir, Cause());
  }
  return {};
}

}  // namespace quellith::cli::homeconfig

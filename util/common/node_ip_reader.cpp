#include "util/common/node_ip_reader.h"

#include <sys/stat.h>

#include <ctime>
#include <optional>

#include "util/common/node_env.h"

namespace quellith::util {
namespace {

std::optional<NodeIpReader::Stamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return NodeIpReader::Stamp{
      .device = static_cast<unsigned long long>(st.st_dev),
      .inode = static_cast<unsigned long long>(st.st_ino),
      .size = static_cast<long long>(st.st_size),
      .modified_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
      .changed_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
}

// File times advance by the kernel's clock tick, not by the nanosecond: a
// rewrite of the same size within one tick would leave the stamp as it
// was. A file changed this recently is read again on every call.
constexpr long long kSettledNs = 1000000000LL;

long long NowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

Result<std::string> NodeIpReader::Get(std::string_view path) const {
  const std::string file(path);
  // Stamped before the read: a change during the read leaves a stamp that
  // no longer matches, so the next call reads again.
  const auto stamp = StampOf(file);
  {
    std::lock_guard lock(mutex_);
    if (stamp && !ip_.empty() && path_ == file && stamp_ == *stamp) return ip_;
  }
  auto ip = GetIPFromLocalConfig(file);
  std::lock_guard lock(mutex_);
  if (!ip || !stamp || NowNs() - stamp->changed_ns < kSettledNs) {
    ip_.clear();
    return ip;
  }
  path_ = file;
  stamp_ = *stamp;
  ip_ = *ip;
  return ip;
}

}  // namespace quellith::util

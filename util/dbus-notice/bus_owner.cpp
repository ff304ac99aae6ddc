#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "util/dbus-notice/notice.h"
#include "util/httpserver/request.h"

namespace quellith::dbusnotice {
namespace {

// The path of the first "unix:" address with a "path=" key.
std::optional<std::string> UnixPath(std::string_view addresses) {
  while (!addresses.empty()) {
    const size_t end = addresses.find(';');
    std::string_view address = addresses.substr(0, end);
    addresses = end == std::string_view::npos ? std::string_view() : addresses.substr(end + 1);
    if (!address.starts_with("unix:")) continue;
    address.remove_prefix(5);
    while (!address.empty()) {
      const size_t comma = address.find(',');
      const std::string_view pair = address.substr(0, comma);
      address = comma == std::string_view::npos ? std::string_view() : address.substr(comma + 1);
      // D-Bus escapes a value as a URL path escapes it.
      if (pair.starts_with("path=")) return httpserver::DecodePath(pair.substr(5));
    }
  }
  return std::nullopt;
}

std::unexpected<Error> NoDesktopUser(std::string_view why) {
  return Failure(ErrorKind::kDenied, fmt::format("no desktop user, {}", why));
}

// The entries from the root down to the path's last one ("/run",
// "/run/user", ...), or none for a path that is not absolute or names an
// empty, "." or ".." entry.
std::optional<std::vector<std::string>> BusPathEntries(const std::string& path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string> entries;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view name(path.data() + at, end - at);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    entries.push_back(path.substr(0, end));
    at = end + 1;
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

Result<struct stat> ExamineBusEntry(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0)
    return NoDesktopUser(fmt::format("{} cannot be examined, {}", path, std::strerror(errno)));
  if (S_ISLNK(info.st_mode))
    return NoDesktopUser(
        fmt::format("{} is a symbolic link; name the session bus by its real path", path));
  return info;
}

}  // namespace

Result<uid_t> SessionBusOwner(const Settings& settings) {
  const std::string address = SessionBusAddress(settings);
  if (address.empty()) {
    return NoDesktopUser(
        "no session bus is set (the platform's session-bus, or DBUS_SESSION_BUS_ADDRESS)");
  }
  const auto path = UnixPath(address);
  if (!path || path->empty())
    return NoDesktopUser("the session bus address names no unix:path socket");
  const auto entries = BusPathEntries(*path);
  if (!entries) {
    return NoDesktopUser(fmt::format(
        "the session bus path {} is not an absolute path without \".\" or \"..\"", *path));
  }
  auto bus = ExamineBusEntry(*path);
  if (!bus) return ErrorOf(bus);
  if (!S_ISSOCK(bus->st_mode))
    return NoDesktopUser(fmt::format("the session bus {} is not a socket", *path));
  const uid_t owner = bus->st_uid;
  // Walks down from the root: an entry is the owner's own only when no
  // other account could have made or replaced it in its directory.
  std::string directory = "/";
  auto above = ExamineBusEntry(directory);
  if (!above) return ErrorOf(above);
  for (size_t i = 0; i < entries->size(); ++i) {
    const bool last = i + 1 == entries->size();
    auto entry = last ? bus : ExamineBusEntry((*entries)[i]);
    if (!entry) return ErrorOf(entry);
    if (!last && !S_ISDIR(entry->st_mode))
      return NoDesktopUser(fmt::format("{} is not a directory", (*entries)[i]));
    if (above->st_uid != 0 && above->st_uid != owner) {
      return NoDesktopUser(fmt::format(
          "the directory {} of the session bus {} belongs to uid {}, neither root nor the "
          "socket's owner uid {}",
          directory, *path, above->st_uid, owner));
    }
    const bool shared = (above->st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // In a sticky directory only root's own entries are beyond the others'
    // reach; the bus's own directory is never one that others may write.
    if (shared && (last || (above->st_mode & S_ISVTX) == 0 || entry->st_uid != 0)) {
      return NoDesktopUser(fmt::format(
          "the directory {} of the session bus {} may be written by other accounts (mode {:o})",
          directory, *path, above->st_mode & 07777));
    }
    directory = (*entries)[i];
    above = std::move(entry);
  }
  return owner;
}

std::string DesktopUserNotice(const Settings& settings) {
  auto owner = SessionBusOwner(settings);
  if (!owner) {
    return fmt::format("{}: only root may use this node's local routes that change it",
                       owner.error());
  }
  return fmt::format(
      "the desktop user of this node's local routes is uid {}, the owner of the "
      "session bus {}",
      *owner, UnixPath(SessionBusAddress(settings)).value_or(""));
}

}  // namespace quellith::dbusnotice

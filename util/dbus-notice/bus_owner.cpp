#include <sys/stat.h>

#include <string_view>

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

}  // namespace

std::optional<uid_t> SessionBusOwner(const Settings& settings) {
  const auto path = UnixPath(SessionBusAddress(settings));
  if (!path || path->empty()) return std::nullopt;
  struct stat info {};
  if (stat(path->c_str(), &info) != 0) return std::nullopt;
  return info.st_uid;
}

}  // namespace quellith::dbusnotice

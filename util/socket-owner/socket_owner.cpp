#include "util/socket-owner/socket_owner.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/tcp.h>
#include <pwd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "util/socket-owner/sock_diag.h"

namespace quellith::sockowner {
namespace {

using diag::Address;

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string copy(text);
  Address address{};
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    address[10] = 0xff;
    address[11] = 0xff;
    std::memcpy(address.data() + 12, &v4, 4);
    return address;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
    std::memcpy(address.data(), &v6, 16);
    return address;
  }
  return std::nullopt;
}

std::optional<uint32_t> Hex32(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6): each 32-bit
// word of the address is printed as the machine holds it in memory.
std::optional<std::pair<Address, int>> ParseTableEndpoint(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hex = text.substr(0, colon);
  auto port = Hex32(text.substr(colon + 1));
  if (!port || *port > 65535 || (hex.size() != 8 && hex.size() != 32)) return std::nullopt;
  Address address{};
  const size_t words = hex.size() / 8;
  const size_t offset = words == 1 ? 12 : 0;
  if (words == 1) address[10] = address[11] = 0xff;
  for (size_t i = 0; i < words; ++i) {
    auto word = Hex32(hex.substr(i * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(address.data() + offset + i * 4, &*word, 4);
  }
  return std::pair{address, static_cast<int>(*port)};
}

// The form ParseTableEndpoint reads: in the IPv4 table the last word of an
// IPv4-mapped address, in the IPv6 table all four words.
std::string TableEndpointText(const Address& address, int port, bool ipv4_table) {
  std::string text;
  for (size_t offset = ipv4_table ? 12 : 0; offset < 16; offset += 4) {
    uint32_t word = 0;
    std::memcpy(&word, address.data() + offset, 4);
    text += fmt::format("{:08X}", word);
  }
  return text + fmt::format(":{:04X}", port);
}

// Whether the table is /proc/net/tcp (addresses of 8 hex digits) rather than
// tcp6 (32), told by its first row.
bool IsIpv4Table(std::string_view table) {
  const size_t row = table.find('\n');
  if (row == std::string_view::npos) return true;
  const size_t colon = table.find(':', table.find(':', row) + 1);
  const size_t start = table.find_first_not_of(' ', table.find(':', row) + 1);
  return colon == std::string_view::npos || start == std::string_view::npos || colon - start == 8;
}

constexpr std::string_view kTimeWait = "06";

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

Result<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::unexpected(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The account of the listener of local:port, asked with an empty far end:
// the kernel, finding no connection with those ends, answers with the
// listener that would take one. Listeners sharing a port (SO_REUSEPORT)
// all belong to one account. None when nothing listens there.
Result<std::optional<uid_t>> ListenerOwner(const Address& local, int port) {
  auto found = diag::Lookup(diag::IsMapped(local) ? AF_INET : AF_INET6, local, port, Address{}, 0);
  if (!found) return ErrorOf(found);
  if (!*found || (*found)->state != TCP_LISTEN || (*found)->local_port != port) {
    return std::nullopt;
  }
  return (*found)->uid;
}

// The owner as the kernel's socket diagnostics report it. None when the
// kernel has no socket with exactly those ends, or only one in TIME_WAIT;
// an error when it could not be asked.
Result<std::optional<uid_t>> AskKernel(const Address& local, int local_port,
                                       const Address& remote, int remote_port) {
  // An IPv4 connection is held by an IPv4 socket or by an IPv6 dual-stack
  // one, which the kernel lists under AF_INET6 in the IPv4-mapped form.
  const bool ipv4 = diag::IsMapped(local) && diag::IsMapped(remote);
  for (const int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET && !ipv4) continue;
    auto found = diag::Lookup(family, local, local_port, remote, remote_port);
    if (!found) return ErrorOf(found);
    if (!*found) continue;
    const diag::Socket& socket = **found;
    // A listener of the local port answers for a connection that is not
    // there.
    if (socket.local != local || socket.local_port != local_port || socket.remote != remote ||
        socket.remote_port != remote_port) {
      continue;
    }
    if (socket.state == TCP_TIME_WAIT) return std::nullopt;
    // A connection the accepting side has not fully opened yet is its
    // listener's; the kernel reports it as uid 0, which would pass it as
    // root's.
    if (socket.state == TCP_SYN_RECV) return ListenerOwner(local, local_port);
    return socket.uid;
  }
  return std::nullopt;
}

// FindOwner over both tables of the calling thread's namespace: none when
// neither lists the socket, an error when neither can be read.
Result<std::optional<uid_t>> TablesOwner(const Endpoint& local, const Endpoint& remote) {
  std::string unreadable;
  int read = 0;
  for (const char* name : {"tcp", "tcp6"}) {
    // The thread's own namespace: a process may serve from threads that
    // entered another one.
    auto table = ReadWhole(std::string("/proc/thread-self/net/") + name);
    if (!table) {
      unreadable = table.error();
      continue;
    }
    ++read;
    if (auto owner = FindOwner(*table, local, remote)) return *owner;
  }
  if (read == 0) return std::unexpected(Error(unreadable));
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> FindOwner(std::string_view table, const Endpoint& local,
                               const Endpoint& remote) {
  const auto want_local = ParseAddress(local.ip);
  const auto want_remote = ParseAddress(remote.ip);
  if (!want_local || !want_remote) return std::nullopt;
  // Only lines holding the local end as the table writes it are read
  // whole: a busy machine lists thousands of sockets, and a client asks
  // before every call to this machine.
  const std::string needle = TableEndpointText(*want_local, local.port, IsIpv4Table(table));
  // Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
  for (size_t hit = table.find(needle); hit != std::string_view::npos;
       hit = table.find(needle, hit + needle.size())) {
    const size_t begin = table.rfind('\n', hit);
    const size_t start = begin == std::string_view::npos ? 0 : begin + 1;
    const size_t end = table.find('\n', hit);
    const std::string_view line = table.substr(start, end == std::string_view::npos ? end : end - start);
    const auto fields = Fields(line);
    if (fields.size() < 8 || fields[3] == kTimeWait) continue;
    const auto own = ParseTableEndpoint(fields[1]);
    const auto far = ParseTableEndpoint(fields[2]);
    if (!own || !far) continue;  // the heading
    if (own->first != *want_local || own->second != local.port || far->first != *want_remote ||
        far->second != remote.port) {
      continue;
    }
    uid_t uid = 0;
    const auto [ptr, error] =
        std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (error != std::errc() || ptr != fields[7].data() + fields[7].size()) continue;
    return uid;
  }
  return std::nullopt;
}

Result<uid_t> SocketOwner(const Endpoint& local, const Endpoint& remote) {
  auto fail = [&](std::string_view why, ErrorKind kind) {
    return Failure(kind, fmt::format("find the owner of the socket {} -> {} failed, {}",
                                     EndpointText(local), EndpointText(remote), why));
  };
  const auto want_local = ParseAddress(local.ip);
  const auto want_remote = ParseAddress(remote.ip);
  const auto is_port = [](int port) { return port >= 0 && port <= 65535; };
  if (!want_local || !want_remote || !is_port(local.port) || !is_port(remote.port)) {
    return fail("no such socket", ErrorKind::kNotFound);
  }
  auto asked = AskKernel(*want_local, local.port, *want_remote, remote.port);
  if (asked && *asked) return **asked;
  // Not found by the kernel's diagnostics, or they could not be asked:
  // the tables decide.
  auto listed = TablesOwner(local, remote);
  if (!listed) {
    return fail(asked ? listed.error() : fmt::format("{}; {}", asked.error(), listed.error()),
                ErrorKind::kFailed);
  }
  if (!*listed) return fail("no such socket", ErrorKind::kNotFound);
  return **listed;
}

Result<uid_t> SocketOwnerFromTables(const Endpoint& local, const Endpoint& remote) {
  auto listed = TablesOwner(local, remote);
  if (listed && *listed) return **listed;
  return Failure(listed ? ErrorKind::kNotFound : ErrorKind::kFailed,
                 fmt::format("find the owner of the socket {} -> {} failed, {}",
                             EndpointText(local), EndpointText(remote),
                             listed ? std::string("no such socket") : listed.error()));
}

std::string EndpointText(const Endpoint& endpoint) {
  const bool v6 = endpoint.ip.find(':') != std::string::npos && !endpoint.ip.starts_with('[');
  return v6 ? fmt::format("[{}]:{}", endpoint.ip, endpoint.port)
            : fmt::format("{}:{}", endpoint.ip, endpoint.port);
}

std::string AccountText(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return fmt::format("{} (uid {})", found->pw_name, uid);
  }
  return fmt::format("uid {}", uid);
}

bool IsLoopback(std::string_view ip) {
  const auto address = ParseAddress(ip);
  if (!address) return false;
  static constexpr Address kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return *address == kV6Loopback || (diag::IsMapped(*address) && (*address)[12] == 127);
}

}  // namespace quellith::sockowner

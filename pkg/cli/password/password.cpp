#include "pkg/cli/password/password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace quellith::cli::password {

namespace {

// Far beyond any password; a longer line is cut here, never buffered whole.
constexpr size_t kMaxLine = 4096;

enum class LineEnd { kNewline, kEndOfInput };

// Reads bytes up to the first newline (dropped, with a "\r" before it).
// Byte by byte, so nothing after the line is taken from a shared input.
Result<std::string> ReadLine(int fd) {
  std::string line;
  char c = 0;
  while (true) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (got == 0 || c == '\n') break;
    if (line.size() < kMaxLine) line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a prompt that cannot be shown does not stop the read
    text.remove_prefix(static_cast<size_t>(put));
  }
}

// Echo is off for the life of this object and back as it was afterwards.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    active_ = true;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  const std::string& error() const { return error_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
  std::string error_;
};

Result<std::string> Ask(const Terminal& terminal, std::string_view prompt) {
  EchoOff quiet(terminal.in_fd);
  if (!quiet.error().empty()) {
    return std::unexpected("read password from terminal failed, " + quiet.error());
  }
  WriteAll(terminal.prompt_fd, prompt);
  auto line = ReadLine(terminal.in_fd);
  WriteAll(terminal.prompt_fd, "\n");  // the user's Enter was not echoed
  if (!line) return std::unexpected("read password from terminal failed, " + line.error());
  return line;
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

Result<std::string> ReadPassword(const PasswordInput& input, Entry entry,
                                 const Terminal& terminal) {
  if (!input.value.empty()) return input.value;
  if (input.from_stdin) {
    auto line = ReadLine(terminal.in_fd);
    if (!line) return std::unexpected("read password from standard input failed, " + line.error());
    return line;
  }
  if (!IsTerminal(terminal.in_fd)) return std::string();
  auto first = Ask(terminal, "Password: ");
  if (!first || first->empty() || entry == Entry::kOnce) return first;
  auto second = Ask(terminal, "Confirm password: ");
  if (!second) return second;
  if (*second != *first) return std::unexpected(std::string("the two passwords entered differ"));
  return first;
}

std::string Redact(std::string text, const std::string& secret) {
  if (secret.size() < 4) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 6)) {
    text.replace(at, secret.size(), "******");
  }
  return text;
}

}  // namespace quellith::cli::password

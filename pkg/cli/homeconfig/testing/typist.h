// A pseudo-terminal for tests of the password prompts: a thread plays the
// person who types the answers. Header-only; include it from tests only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quellith::cli::homeconfig::testing {

// A pseudo-terminal on which a person types the answers to the prompts.
class Typist {
 public:
  Typist() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Typist() {
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int terminal() const { return slave_; }
  // Answers each prompt, in order, once it shows.
  void Answer(std::vector<std::pair<std::string, std::string>> dialogue) {
    thread_ = std::thread([this, dialogue] {
      for (const auto& [prompt, answer] : dialogue) {
        if (!WaitFor(prompt)) return;
        const std::string line = answer + "\n";
        if (::write(master_, line.data(), line.size()) < 0) return;
      }
      WaitFor("\n");
    });
  }
  // Everything the terminal showed.
  std::string Screen() {
    if (thread_.joinable()) thread_.join();
    return screen_;
  }

 private:
  bool WaitFor(const std::string& text) {
    const size_t from = seen_;
    while (screen_.find(text, from) == std::string::npos) {
      pollfd poll_fd{master_, POLLIN, 0};
      if (::poll(&poll_fd, 1, 10000) <= 0) return false;
      char buffer[256];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;
      screen_.append(buffer, static_cast<size_t>(got));
    }
    seen_ = screen_.find(text, from) + text.size();
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  std::thread thread_;
  std::string screen_;
  size_t seen_ = 0;
};

}  // namespace quellith::cli::homeconfig::testing

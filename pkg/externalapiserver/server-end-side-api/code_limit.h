// The limit on wrong verification codes per caller address: a server's code
// is short, so guessing it must cost time. Built once at start-up and shared
// by the requests of the verification-code route.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quellith::serverendsideapi {

struct WrongCodeLimitSettings {
  // Wrong codes an address may give within `window` before it is refused;
  // the window counts from its last wrong code or the end of its last
  // refusal, whichever is later.
  int free_wrong = 5;
  std::chrono::steady_clock::duration window = std::chrono::minutes(10);
  // The first refusal; each further wrong code doubles it up to `longest`.
  std::chrono::steady_clock::duration first_block = std::chrono::seconds(30);
  std::chrono::steady_clock::duration longest = std::chrono::minutes(15);
  // Addresses remembered at once; a new one beyond this forgets the one
  // least recently seen.
  size_t capacity = 4096;
  // The clock; empty is steady_clock::now.
  std::function<std::chrono::steady_clock::time_point()> now;
};

class WrongCodeLimit {
 public:
  explicit WrongCodeLimit(WrongCodeLimitSettings settings = {});

  // How long the address is still refused; none when it may try.
  std::optional<std::chrono::steady_clock::duration> Refused(std::string_view address);
  // A wrong code from the address.
  void Wrong(std::string_view address);
  // A right code from the address: its count is cleared.
  void Right(std::string_view address);

 private:
  struct Entry {
    int wrong = 0;
    std::chrono::steady_clock::time_point last_wrong;
    std::chrono::steady_clock::time_point refused_until;
    std::list<std::string>::iterator age;
  };
  std::chrono::steady_clock::time_point Now() const;

  WrongCodeLimitSettings settings_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::list<std::string> ages_;  // least recently seen first
};

}  // namespace quellith::serverendsideapi

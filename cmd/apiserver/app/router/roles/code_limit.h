// The limit on wrong verification codes, per caller address and for the
// whole server: a server's code is short, so guessing it must cost time
// however many source addresses the guesser has. Built once at start-up and
// shared by the requests of the verification-code route.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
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
  // least recently seen among those not refused now. An address being
  // refused is never forgotten; when every remembered address is refused,
  // a new one is not remembered (its wrong codes still count for the
  // server).
  size_t capacity = 4096;
  // Wrong codes from all addresses together within `server_window`; at
  // that many every caller is refused until the oldest of them is older
  // than the window. With a four-digit code, 100 an hour make a guess take
  // days.
  int server_wrong = 100;
  std::chrono::steady_clock::duration server_window = std::chrono::hours(1);
  // The clock; empty is steady_clock::now.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Why and how long a caller is still refused.
struct CodeRefusal {
  std::chrono::steady_clock::duration wait{};
  bool whole_server = false;  // the server's limit, not the address's own
  friend bool operator==(const CodeRefusal&, const CodeRefusal&) = default;
};

class WrongCodeLimit {
 public:
  explicit WrongCodeLimit(WrongCodeLimitSettings settings = {});

  // The refusal the address is under now (the server's when both apply);
  // none when it may try.
  std::optional<CodeRefusal> Refused(std::string_view address);
  // A wrong code from the address. The one that reaches the server's limit
  // logs, once, that every caller is refused.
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
  // Drops the server's wrong codes older than its window; the wait while
  // the server refuses, else none. Called with the lock held.
  std::optional<std::chrono::steady_clock::duration> ServerWait(
      std::chrono::steady_clock::time_point now);
  // Makes room for one more address; false when every remembered address
  // is refused. Called with the lock held.
  bool MakeRoom(std::chrono::steady_clock::time_point now);

  WrongCodeLimitSettings settings_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::list<std::string> ages_;  // least recently seen first
  // The times of the server's latest wrong codes, oldest first; at most
  // server_wrong of them.
  std::deque<std::chrono::steady_clock::time_point> server_wrongs_;
};

}  // namespace quellith::serverendsideapi

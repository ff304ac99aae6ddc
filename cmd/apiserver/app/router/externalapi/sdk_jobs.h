// The jobs the SDK's get-ip makes, held to account. get-ip is open (the SDK
// sends no token), and each job it makes takes CPU and memory on a node, so
// without a ledger every call could leave one more job behind for good.
//
// A client is one asking address with its application and action. A client
// holds at most one job, which its later calls reuse while it still serves
// them; an address holds at most `per_address` jobs and the server at most
// `total`; and a job ends (is deleted through the jobs routes) once its
// client has not asked for `lifetime`. The ledger is the server's memory
// only: jobs made before a restart are not ended by it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "util/result/result.h"

namespace quellith::router::externalapi {

struct SdkClient {
  std::string address;  // the socket peer, canonical
  std::string application;
  std::string action;
  auto operator<=>(const SdkClient&) const = default;
};

struct SdkJobLimits {
  std::size_t per_address = 4;
  std::size_t total = 64;
  // How long a job lives after its client last asked.
  std::chrono::milliseconds lifetime = std::chrono::minutes(30);
};

// What a client's place holds when it is claimed.
struct SdkJobClaim {
  // The client's job from an earlier call, and the node it serves; none for
  // a new place.
  std::optional<std::string> job;
  std::string ip;
};

class SdkJobs {
 public:
  // Ends one job (deletes it through the jobs routes). Runs on the ledger's
  // own thread, never under its lock; a failure is the callee's to log.
  using EndJob = std::function<void()>;

  // The thread that ends expired jobs runs only while jobs are held, so an
  // idle server keeps no thread for it.
  explicit SdkJobs(SdkJobLimits limits = {});
  // Stops that thread; jobs still held are left as they are (the server is
  // stopping).
  ~SdkJobs();
  SdkJobs(const SdkJobs&) = delete;
  SdkJobs& operator=(const SdkJobs&) = delete;

  // Takes the client's place for one call, until Keep or Drop: its earlier
  // job when it holds one, else a new place. Refuses with "a get-ip call of
  // <client> is still being answered, please try again later" while another
  // call of the same client holds the place, "address <a> holds <n> SDK
  // jobs already, at most <n> per address, ..." or "<n> SDK jobs are held
  // already, ...".
  Result<SdkJobClaim> Claim(const SdkClient& client);
  // The call ends with the client's job `job` serving `ip`: the job lives
  // another `lifetime` from now, then `end` ends it.
  void Keep(const SdkClient& client, std::string job, std::string ip, EndJob end);
  // The call ends and the client holds no job (none was made, or it was
  // ended): its place is free.
  void Drop(const SdkClient& client);

  // Jobs held now, the places of calls in progress included.
  std::size_t Held() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::string job;  // "" while the first call has made none
    std::string ip;
    EndJob end;
    bool busy = false;
    Clock::time_point expires;
  };

  // The ending thread's loop; it returns once no job is held.
  void EndExpired(std::stop_token stop);
  // Starts the ending thread unless it runs (not under the lock).
  void StartEnder();
  std::size_t HeldBy(const std::string& address) const;  // under the lock

  const SdkJobLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<SdkClient, Entry> entries_;
  std::uint64_t changes_ = 0;    // counts Keep and Drop, under the lock
  bool ender_running_ = false;  // under the lock
  std::mutex ender_mutex_;      // guards ender_ itself
  // Last: it uses everything above, and stops and joins first.
  std::jthread ender_;
};

}  // namespace quellith::router::externalapi

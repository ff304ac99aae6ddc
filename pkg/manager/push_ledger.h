// What the leader's agent remembers, from one cycle to the next, of what
// each member has acknowledged of its pushes, so that a steady networking
// costs a push in proportion to what changed, not to every row kept.
//
// Jobs: per member the instant from which the leader's job rows must be
// read again ("updated_at" at or after it). It is the start of the last
// read whose rows the member acknowledged, less kJobsReadMargin, so that a
// row stamped just before a read but committed just after it is read again
// next time. Rows soft-deleted on the leader keep their update time and are
// not read again; the push never carried a deletion (the garbage worker
// removes deleted jobs everywhere), so a member misses nothing by that.
//
// Secrets, users, tokens and alert settings are few: the leader reads them
// whole every cycle, and a member gets only the rows whose JSON differs
// from every row it acknowledged last time (by digest).
//
// A member with no entry gets everything: one new to this agent (the
// leader's agent started, or the node became leader again), one that left
// the member list, and each member once per kRefreshEvery, so that any
// difference a member came to hold by other ways heals in time. The leader
// also forgets a member (Forget) whose state it cannot vouch for: one whose
// API server could not be reached or refused the member's token, and one
// that failed a push (it may have stopped half-way, or come back with
// anything); and one whose store is not the one that acknowledged the
// pushes (CheckStore): an API server that came back with its store emptied,
// restored or replaced holds none of the signing secrets it acknowledged,
// and would otherwise get only what changes afterwards.
//
// Held in memory only; safe to use from the push's concurrent workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pkg/api/v1/account_rows.h"
#include "pkg/api/v1/datetime.h"
#include "pkg/manager/members.h"

namespace quellith::manager {

// How far back of the last acknowledged read's start the next job read
// begins: more than a job write takes from its stamp to its commit.
inline constexpr std::chrono::seconds kJobsReadMargin{60};
// How often a member gets the whole of every type again.
inline constexpr std::chrono::hours kRefreshEvery{1};

// A mark of each signing secret (a digest of its key text, so that the
// ledger holds no secret), in order.
std::vector<uint64_t> SecretMarks(const std::vector<v1::DBSecret>& secrets);

class PushLedger {
 public:
  using Clock = std::function<v1::Time()>;
  // `clock` gives the instants (the system's when empty; tests step it).
  explicit PushLedger(Clock clock = {});

  // The instant now, by the ledger's clock.
  v1::Time Now() const;

  // At the start of a push: forgets the members not in `members` and those
  // whose entry is kRefreshEvery old.
  void BeginPush(const Members& members);
  // Forgets one member (its state is unknown), or all of them.
  void Forget(const std::string& ip);
  void Clear();

  // The member's store holds the signing secrets of these marks
  // (SecretMarks): the leader's, as the member acknowledged them by storing
  // every secret row the leader had. Kept with the member's entry.
  void AckStore(const std::string& ip, std::vector<uint64_t> marks);
  // What the member's store holds now, as the gathering read it. Forgets
  // the member when one secret it acknowledged is missing (its store is
  // not the one that acknowledged the pushes), and says so; a member
  // without acknowledged marks is kept. A secret removed everywhere since
  // the member's last acknowledgement costs that member one whole push.
  bool CheckStore(const std::string& ip, const std::vector<uint64_t>& marks);

  // The lower bound of the member's next job read; none: all rows.
  std::optional<v1::Time> JobsSince(const std::string& ip) const;
  // The member stored every job row of a read that began at `read_start`.
  void AckJobs(const std::string& ip, v1::Time read_start);

  // Of the rows of `type` with these digests (RowDigests), the indexes of
  // those the member has not acknowledged, in order.
  std::vector<size_t> Unacknowledged(const std::string& ip, const std::string& type,
                                     const std::vector<uint64_t>& digests) const;
  // The member stored these rows of `type`: they are what it holds now.
  void AckRows(const std::string& ip, const std::string& type,
               const std::vector<uint64_t>& digests);

 private:
  struct Entry {
    v1::Time born;  // when the member was last sent everything
    std::optional<v1::Time> jobsSince;
    std::map<std::string, std::set<uint64_t>> rows;  // type -> acknowledged digests
    std::set<uint64_t> store;  // the marks of the secrets its store acknowledged
  };
  Entry& EntryFor(const std::string& ip);  // with mu_ held

  Clock clock_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> members_;  // by IP
};

}  // namespace quellith::manager

#include "util/db/group_commit.h"

#include <soci/sqlite3/soci-sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/nowait/nowait.h"

namespace quellith::db {

struct GroupCommit::Group {
  std::optional<Pool::Lease> lease;
  std::size_t members = 0;
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  Outcome committed;
};

namespace {

sqlite_api::sqlite3* GroupConnection(Pool::Lease& lease) {
  return static_cast<soci::sqlite3_session_backend*>(lease.session().get_backend())->conn_;
}

// Runs a statement of the group's own (BEGIN, SAVEPOINT, COMMIT, ...).
Outcome GroupControl(Pool::Lease& lease, const char* sql) {
  sqlite_api::sqlite3* conn = GroupConnection(lease);
  char* message = nullptr;
  const int rc = sqlite_api::sqlite3_exec(conn, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : sqlite_api::sqlite3_errstr(rc);
  sqlite_api::sqlite3_free(message);
  return std::unexpected(std::move(text));
}

// Whether the group's transaction is still open: SQLite rolls a whole
// transaction back on some failures (a full disk, an I/O error), and then
// the work of the group's earlier writers is gone.
bool GroupTransactionOpen(Pool::Lease& lease) {
  return sqlite_api::sqlite3_get_autocommit(GroupConnection(lease)) == 0;
}

// Runs one writer's work in its own savepoint; on failure only that work is
// undone. Sets `broken` when the group's transaction did not survive.
Outcome RunInSavepoint(Pool::Lease& lease, const std::function<Outcome(Pool::Lease&)>& work,
                       bool& broken) {
  if (auto saved = GroupControl(lease, "SAVEPOINT quellith_write"); !saved) {
    broken = true;
    return saved;
  }
  Outcome done = work(lease);
  if (done) {
    if (auto released = GroupControl(lease, "RELEASE quellith_write"); !released) {
      broken = true;
      return released;
    }
  } else if (!GroupControl(lease, "ROLLBACK TO quellith_write") ||
             !GroupControl(lease, "RELEASE quellith_write")) {
    broken = true;
  }
  if (!GroupTransactionOpen(lease)) broken = true;
  return done;
}

}  // namespace

GroupCommit::GroupCommit(Pool& pool, std::size_t max_members)
    : pool_(pool), max_members_(max_members < 1 ? 1 : max_members) {}

GroupCommit::~GroupCommit() = default;

Result<std::shared_ptr<GroupCommit::Group>> GroupCommit::Join() {
  if (open_ != nullptr) return open_;
  auto lease = pool_.Acquire();
  if (!lease) return ErrorOf(lease);
  if (auto began = GroupControl(*lease, "BEGIN IMMEDIATE"); !began) {
    lease->MarkBroken();
    return ErrorOf(began);
  }
  auto group = std::make_shared<Group>();
  group->lease.emplace(std::move(*lease));
  open_ = group;
  return group;
}

Outcome GroupCommit::Finish(const std::shared_ptr<Group>& group, bool broken) {
  open_.reset();
  Pool::Lease& lease = *group->lease;
  Outcome committed;
  if (broken) {
    committed = std::unexpected(std::string(
        "commit write group failed, the transaction was rolled back after a writer's error"));
  } else if (auto done = GroupControl(lease, "COMMIT"); !done) {
    committed = done;
  }
  if (!committed && GroupTransactionOpen(lease) && !GroupControl(lease, "ROLLBACK")) {
    // A connection that cannot roll back is dropped, which rolls back too.
    lease.MarkBroken();
  }
  group->lease.reset();
  {
    std::lock_guard lock(group->mu);
    group->done = true;
    group->committed = committed;
  }
  group->finished.notify_all();
  return committed;
}

Outcome GroupCommit::Run(const std::function<Outcome(Pool::Lease&)>& work) {
  // A write may join a group another thread opened, on that thread's
  // connection: refuse it before its turn, not at the pool.
  if (!nowait::MayWait()) {
    return std::unexpected(std::string("a write waits for its turn, and this thread must not"));
  }
  queue_.Enter();
  auto joined = Join();
  if (!joined) {
    queue_.Leave();
    return ErrorOf(joined);
  }
  const std::shared_ptr<Group> group = std::move(*joined);
  ++group->members;
  bool broken = false;
  Outcome own = RunInSavepoint(*group->lease, work, broken);
  // The last writer of a group commits it while holding the turn: writers
  // arriving meanwhile queue up and form the next group.
  if (!broken && group->members < max_members_ && queue_.HasWaiters()) {
    queue_.Leave();
    std::unique_lock lock(group->mu);
    group->finished.wait(lock, [&] { return group->done; });
    if (!group->committed) return group->committed;
    return own;
  }
  Outcome committed = Finish(group, broken);
  queue_.Leave();
  if (!committed) return committed;
  return own;
}

}  // namespace quellith::db

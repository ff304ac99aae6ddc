// Internal to util/db: group commit of the writes of one SQLite store.
// Include only from this package's sources: it pulls in SOCI.
//
// Every commit of a SQLite file waits for the disk; writers that queue while
// one commit is in flight are committed together in one transaction, so that
// a group of writers costs one disk sync instead of one each. Writers still
// take their turn in the order they arrive (WriteQueue). Each writer's work
// runs in a savepoint of its own: a writer whose work fails rolls back only
// its own work and is answered its own error, the group's other work stays.
// No writer is answered before the commit that holds its work is done: a
// write reported done is on disk, and a failed commit is every member's
// failure.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "util/db/pool.h"
#include "util/db/write_queue.h"
#include "util/result/result.h"

namespace quellith::db {

class GroupCommit {
 public:
  // At most `max_members` writers share one commit, so that a steady stream
  // of writers still commits now and then.
  GroupCommit(Pool& pool, std::size_t max_members);
  ~GroupCommit();
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // Runs work on the group's connection, inside the group's transaction and
  // a savepoint of its own, on the calling thread, when its turn comes; then
  // waits for the group's commit. Gives work's error when it failed (its
  // work undone), else the failure of starting or committing the group's
  // transaction (the group's work undone), else success: the work is
  // committed. work must not wait for another writer of this store. On a
  // thread that must not wait (see util/nowait) it fails at once, work not
  // run.
  Outcome Run(const std::function<Outcome(Pool::Lease&)>& work);

  struct Group;

 private:
  Result<std::shared_ptr<Group>> Join();
  Outcome Finish(const std::shared_ptr<Group>& group, bool broken);

  Pool& pool_;
  const std::size_t max_members_;
  WriteQueue queue_;
  // The group whose transaction is open; read and changed only by the
  // writer whose turn it is.
  std::shared_ptr<Group> open_;
};

}  // namespace quellith::db

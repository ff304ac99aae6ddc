// The job service (table resource_jobs).
#pragma once

#include <memory>

#include "pkg/apiserver/handler/resources/service.h"

namespace quellith::resources {

class ListCache;

class JobsAPIServer final : public JobsAPIInterface {
 public:
  // Listings of the whole table are answered from a reply kept while the store has had no commit
  // since (see list_cache.h).
  JobsAPIServer();

  // Removes every row for good; the table's error unchanged.
  Outcome Clear() const override;
  // Stores a new job with a new version and, when it has none, the state "Pending". Errors "job is
  // nil." and the table's (a live job of that name: "jobs already exist, not need to create
  // again.").
  Outcome Create(const v1::Job* job) const override;
  // As Create, for the account `creator` the server admitted: the row is
  // stamped with it (whatever the job's labels say), and stored only while
  // `creator` holds fewer than `max_pending` live "Pending" jobs, counted
  // by the stamped creator exactly (database::CreateJobWithinCreatorBound:
  // the count and the insert are one step). Beyond it nothing is stored and
  // it fails with "user=%s holds %d pending jobs, the most one user may
  // hold; wait until some are placed or delete some" (kind kInvalid). An
  // empty `creator` creates unbounded, as Create.
  Outcome CreateFor(const v1::Job& job, const std::string& creator,
                    int64_t max_pending) const override;
  // Deletes by "name" and "before_created_at", one table delete per value (soft, or for good with
  // force). Every key is checked first: another key fails with "Unsupport params %s=%s" and nothing
  // is deleted. A value that fails: "delete jobs=%s failed from database, %s" (value, cause).
  Outcome Delete(bool force, const DeleteParams& params) const override;
  // The rows the conditions select: raw rows with `sync` or "structured-data" false (see
  // AsksForRawRows), else the structured list. Errors of the table and of the converter unchanged;
  // one bad row fails the reply.
  ListingResult<JobsListing> Get(bool sync, const db::Conditions& conditions) const override;
  // Writes each posted row (its id cleared) that is new or differs from the stored row of its name
  // (isEqualOfJob); the stored rows of the posted names (only) are read once, first. Errors "sync
  // jobs failed, get exist jobs from database failed, %s" and, at the first failing write, "sync
  // job=%s from database failed, %s" (name, cause); "sync jobs failed, %s" when the commit fails.
  // All of it is one transaction: a failed sync changes nothing.
  Outcome Sync(std::vector<database::DBJobInfo> rows) const override;
  // The scheduler's write-back of rows it read from this server: each row
  // goes onto the live row with its id and name while that row is still
  // "Pending" at `read_version` (database::WriteBackJobPlacement); nothing is
  // created, so a placement never brings back a job deleted meanwhile. One
  // transaction: the first refused or failing row fails the call ("sync
  // job=%s from database failed, %s", name and cause) and nothing is
  // written.
  Outcome WriteBack(std::vector<database::DBJobInfo> rows,
                    std::optional<int64_t> read_version) const override;
  // Replaces the job's requests (when it has them) and restrictions (and any compared `Spec` field
  // the job and its row gain, see convert::JobRows), with a new version, the state "Pending" and
  // the reason "UpdateByAPI"; model, tolerations, affinity, labels and schedule result keep their
  // stored values. A spec that cannot be encoded fails with "convert job to dbjob info failed, %s".
  // An update whose requests and restrictions equal the stored ones is refused: "job's spec is not
  // change, not need to update.". Other errors "get job=%s from database failed, %s", "not found
  // job=%s info in database." and the table's.
  Outcome Update(const v1::Job& job) const override;
  // Writes the status's state and reason (also when empty), its schedule result when it has items,
  // and a new version onto the job `name`. Errors "get job info from database failed, %s", "not
  // found job=%s info in database.", "convert job to dbjob info failed, %s" when the schedule
  // result cannot be encoded, and the table's.
  Outcome UpdateStatus(const std::string& name, const v1::JobStatus& status) const override;

 private:
  std::shared_ptr<ListCache> cache_;
};

}  // namespace quellith::resources

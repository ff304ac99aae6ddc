#include "pkg/apiserver/handler/resources/jobs_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/apiserver/handler/resources/job_compare.h"
#include "pkg/apiserver/handler/resources/list_cache.h"
#include "pkg/apiserver/handler/resources/list_table.h"
#include "pkg/database/jobs/jobs.h"
#include "pkg/inside/convert/job_object.h"
#include "pkg/inside/jobs.h"
#include "util/result/echo.h"
#include "util/result/result.h"

namespace quellith::resources {

namespace {

// Writes each posted row that is new or differs from the stored row of its
// name; the stored rows are read first.
Outcome SyncRows(std::vector<database::DBJobInfo>& rows) {
  // Only the rows of the posted names: a sync's cost follows what it
  // brings, not how many jobs the table keeps.
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const auto& row : rows) names.push_back(row.Name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  auto stored = database::Jobs().Get({{"name", std::move(names)}});
  if (!stored) {
    return std::unexpected(
        fmt::format("sync jobs failed, get exist jobs from database failed, {}", stored.error()));
  }
  // The table lists the newest first: that is the row a name stands for.
  std::map<std::string, const database::DBJobInfo*, std::less<>> by_name;
  for (const auto& row : *stored) by_name.emplace(row.Name, &row);

  // The changed rows are written in batches, a few statements for many rows.
  std::vector<database::DBJobInfo> changed;
  changed.reserve(rows.size());
  for (auto& row : rows) {
    row.ID = 0;
    auto held = by_name.find(row.Name);
    if (held != by_name.end() && isEqualOfJob(row, *held->second)) continue;
    // Copied: a transaction that the store runs again reads `rows` again.
    changed.push_back(row);
  }
  if (changed.empty()) return {};
  if (auto written = database::Jobs().CreateOrUpdateAll(changed); !written) {
    return std::unexpected(fmt::format("sync job={} from database failed, {}",
                                       Echo(changed.front().Name), written.error()));
  }
  return {};
}

}  // namespace

Outcome JobsAPIServer::Clear() const {
  if (auto cleared = database::Jobs().ClearTable(); !cleared) {
    return ErrorOf(cleared);
  }
  return {};
}

Outcome JobsAPIServer::Create(const v1::Job* job) const {
  if (job == nullptr) return std::unexpected("job is nil.");
  return CreateFor(*job, "", 0);
}

Outcome JobsAPIServer::CreateFor(const v1::Job& job, const std::string& creator,
                                 int64_t max_pending) const {
  v1::Job stored = job;
  stored.ObjectMeta.ResourceVersion = NewResourceVersion();
  if (stored.Status.State.empty()) stored.Status.State = v1::kJobPending;
  auto row = inside::ConvertJob2DBResource(stored);
  if (!row) return ErrorOf(row);
  if (creator.empty()) {
    if (auto created = database::Jobs().Create(*row); !created) return ErrorOf(created);
    return {};
  }
  row->Creator = creator;
  auto created = database::CreateJobWithinCreatorBound(*row, max_pending);
  if (!created) return ErrorOf(created);
  if (!*created) {
    return Failure(ErrorKind::kInvalid,
                   fmt::format("user={} holds {} pending jobs, the most one user may hold; wait "
                               "until some are placed or delete some",
                               Echo(creator), max_pending));
  }
  return {};
}

Outcome JobsAPIServer::Delete(bool force, const DeleteParams& params) const {
  auto deleted = handler::deleteWithParams(
      params, {"name", "before_created_at"},
      [force](const std::string& key, const std::string& value) -> Outcome {
        if (auto done = database::Jobs().Delete(force, {{key, value}}); !done) {
          return std::unexpected(
              fmt::format("delete jobs={} failed from database, {}", Echo(value), done.error()));
        }
        return {};
      });
  if (!deleted) return ErrorOf(deleted);
  return {};
}

JobsAPIServer::JobsAPIServer() : cache_(std::make_shared<ListCache>()) {}

ListingResult<JobsListing> JobsAPIServer::Get(bool sync, const db::Conditions& conditions) const {
  return ListTable<JobsListing>(*cache_, sync, conditions);
}

Outcome JobsAPIServer::Sync(std::vector<database::DBJobInfo> rows) const {
  // One transaction: thousands of rows land at the cost of one commit, and
  // a sync that fails part way leaves the table as it was.
  bool sync_failed = false;
  auto synced = database::Jobs().InTransaction([&]() -> Outcome {
    sync_failed = true;
    if (auto written = SyncRows(rows); !written) return written;
    sync_failed = false;
    return {};
  });
  if (!synced && !sync_failed) {
    return std::unexpected(fmt::format("sync jobs failed, {}", synced.error()));
  }
  if (!synced) return ErrorOf(synced);
  return {};
}

Outcome JobsAPIServer::WriteBack(std::vector<database::DBJobInfo> rows,
                                 std::optional<int64_t> read_version) const {
  return database::Jobs().InTransaction([&]() -> Outcome {
    for (auto& row : rows) {
      // Copied: a transaction that the store runs again writes `rows` again.
      database::DBJobInfo one = row;
      if (auto written = database::WriteBackJobPlacement(one, read_version); !written) {
        return Failure(written.error().kind(), fmt::format("sync job={} from database failed, {}",
                                                           Echo(row.Name), written.error().text()));
      }
    }
    return {};
  });
}

Outcome JobsAPIServer::Update(const v1::Job& job) const {
  const std::string& name = job.ObjectMeta.Name;
  auto rows = database::Jobs().Get({{"name", name}});
  if (!rows) {
    return std::unexpected(
        fmt::format("get job={} from database failed, {}", Echo(name), rows.error()));
  }
  if (rows->empty())
    return std::unexpected(fmt::format("not found job={} info in database.", Echo(name)));
  if (isEqualOfJobSpec(job, rows->front())) {
    return std::unexpected("job's spec is not change, not need to update.");
  }

  // The posted job is the whole spec: its compared fields are written also
  // when empty (a job without restrictions has none, which the comparison
  // above has already counted as a change); absent requests keep the stored
  // ones.
  auto update = convert::ComparedPartToRow<convert::JobRows, database::DBJobInfo>(
      job, "spec", convert::EmptyValues::kWritten);
  if (!update) return ErrorOf(update);
  update->Name = name;
  update->ResourceVersion = NewResourceVersion();
  update->Status = v1::kJobPending;
  update->Reason = "UpdateByAPI";
  if (auto written = database::Jobs().Update(*update); !written) return ErrorOf(written);
  return {};
}

Outcome JobsAPIServer::UpdateStatus(const std::string& name, const v1::JobStatus& status) const {
  auto rows = database::Jobs().Get({{"name", name}});
  if (!rows) {
    return std::unexpected(fmt::format("get job info from database failed, {}", rows.error()));
  }
  if (rows->empty())
    return std::unexpected(fmt::format("not found job={} info in database.", Echo(name)));

  // Only the status fields are written: requests and restrictions are left
  // as they are, so that an update made since the read stays.
  v1::Job posted;
  posted.Status = status;
  auto update = convert::ComparedPartToRow<convert::JobRows, database::DBJobInfo>(
      posted, "status", convert::EmptyValues::kAsRules);
  if (!update) return ErrorOf(update);
  update->Reason = status.Reason;  // an empty reason clears the stored one
  update->ResourceVersion = NewResourceVersion();
  for (const auto& row : *rows) {
    database::DBJobInfo one = *update;
    one.Name = row.Name;
    if (auto written = database::Jobs().Update(one); !written) return ErrorOf(written);
  }
  return {};
}

}  // namespace quellith::resources

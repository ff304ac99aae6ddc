// The storage-side services of the resource routes: nodes, devices, jobs,
// tasks and resource actions. Each service is a stateless object over its
// table on the local database; the routes decide beforehand whether a
// request is answered here or on the networking's leader. Any number of
// request threads may use them at once.
//
// A write answers only whether it was done (the routes word the reply); a
// listing answers the records. Calls over several rows or values stop at the
// first failure and keep what they wrote before it; nothing is rolled back.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/params/delete_params.h"
#include "pkg/apiserver/handler/resources/listing.h"
#include "util/db/conditions.h"
#include "util/result/result.h"

namespace quellith::v1 {
struct DBDeviceInfo;
struct DBNodeInfo;
struct DBTask;
struct DBJobInfo;
struct DBResourceAction;
}  // namespace quellith::v1

namespace quellith::database {
using DBDeviceInfo = v1::DBDeviceInfo;
using DBTask = v1::DBTask;
using DBNodeInfo = v1::DBNodeInfo;
using DBJobInfo = v1::DBJobInfo;
using DBResourceAction = v1::DBResourceAction;
}  // namespace quellith::database

namespace quellith::resources {

// Delete conditions as the routes pass them: each key with its values.
using DeleteParams = handler::DeleteParams;

// What the listings answer (see listing.h).
using NodesListing = Listing<database::DBNodeInfo, v1::NodeResource>;
using DevicesListing = Listing<database::DBDeviceInfo, v1::Device>;
using JobsListing = Listing<database::DBJobInfo, v1::Job>;
using TasksListing = Listing<database::DBTask, v1::Task>;
template <class L>
using ListingResult = Result<std::shared_ptr<const L>>;

// The current time as Unix milliseconds. A call that stamps versions takes
// one value at its start and gives it to every row it writes.
int64_t NewResourceVersion();

class NodesAPIInterface {
 public:
  virtual ~NodesAPIInterface() = default;
  virtual Outcome Clear() const = 0;
  virtual Outcome Delete(bool force, const DeleteParams& params) const = 0;
  virtual ListingResult<NodesListing> Get(bool sync, const db::Conditions& conditions) const = 0;
  virtual Outcome Sync(std::vector<database::DBNodeInfo> rows) const = 0;
};

class DevicesAPIInterface {
 public:
  virtual ~DevicesAPIInterface() = default;
  virtual Outcome Clear() const = 0;
  virtual Outcome Delete(bool force, const DeleteParams& params) const = 0;
  virtual ListingResult<DevicesListing> Get(bool sync, const db::Conditions& conditions) const = 0;
  virtual Outcome Sync(std::vector<database::DBDeviceInfo> rows) const = 0;
};

class JobsAPIInterface {
 public:
  virtual ~JobsAPIInterface() = default;
  virtual Outcome Clear() const = 0;
  // `job` may be null (refused).
  virtual Outcome Create(const v1::Job* job) const = 0;
  virtual Outcome CreateFor(const v1::Job& job, const std::string& creator,
                            int64_t max_pending) const = 0;
  virtual Outcome Delete(bool force, const DeleteParams& params) const = 0;
  virtual ListingResult<JobsListing> Get(bool sync, const db::Conditions& conditions) const = 0;
  virtual Outcome Sync(std::vector<database::DBJobInfo> rows) const = 0;
  virtual Outcome WriteBack(std::vector<database::DBJobInfo> rows,
                            std::optional<int64_t> read_version) const = 0;
  virtual Outcome Update(const v1::Job& job) const = 0;
  virtual Outcome UpdateStatus(const std::string& name, const v1::JobStatus& status) const = 0;
};

class TasksAPIInterface {
 public:
  virtual ~TasksAPIInterface() = default;
  virtual Outcome Clear() const = 0;
  virtual Outcome Create(const v1::Task& task) const = 0;
  virtual Outcome Delete(bool force, const DeleteParams& params) const = 0;
  virtual ListingResult<TasksListing> Get(bool sync, const db::Conditions& conditions) const = 0;
  virtual Outcome Sync(std::vector<database::DBTask> rows, const std::string& own_ip) const = 0;
  virtual Outcome Update(const v1::Task& task) const = 0;
  virtual Outcome UpdateStatus(const std::string& name, const v1::TaskStatus& status) const = 0;
};

class ResourceActionsAPIInterface {
 public:
  virtual ~ResourceActionsAPIInterface() = default;
  virtual Outcome Clear() const = 0;
  virtual Outcome Create(const std::vector<v1::ResourceAction>& actions) const = 0;
  virtual Result<std::vector<database::DBResourceAction>> Get(
      const db::Conditions& conditions) const = 0;
  virtual Outcome Sync(std::vector<database::DBResourceAction> rows) const = 0;
};

}  // namespace quellith::resources

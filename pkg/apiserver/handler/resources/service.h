// The storage-side services of the resource routes: nodes, devices, jobs,
// tasks and resource actions. Each service is a stateless object over its
// table on the local database; the routes decide beforehand whether a
// request is answered here or on the networking's leader. Any number of
// request threads may use them at once.
//
// Every operation gives a success text or the error text. Calls over several
// rows or values stop at the first failure and keep what they wrote before
// it; nothing is rolled back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/params/delete_params.h"
#include "util/db/conditions.h"
#include "util/result/result.h"

namespace quellith::database {
struct DBNodeInfo;
struct DBDeviceInfo;
struct DBJobInfo;
struct DBTask;
struct DBResourceAction;
}  // namespace quellith::database

namespace quellith::resources {

// Delete conditions as the routes pass them: each key with its values.
using DeleteParams = handler::DeleteParams;

// What a listing answers.
struct ListReply {
  // true: `json` is the JSON array of the table rows under the rows' own
  // keys, which the reply's "data" carries as a JSON string (clients decode
  // it twice). false: `json` is the list object {"numbers": n, "list": [...]}
  // that "data" carries as it is.
  bool raw_rows = false;
  std::string json;

  // The reply's "data" value; from a reply no longer needed, its text is
  // moved rather than copied (a listing may be megabytes).
  v1::RawJson Data() const&;
  v1::RawJson Data() &&;
};

using ListResult = Result<ListReply>;

// The current time as Unix milliseconds. A call that stamps versions takes
// one value at its start and gives it to every row it writes.
int64_t NewResourceVersion();

class NodesAPIInterface {
 public:
  virtual ~NodesAPIInterface() = default;
  virtual Result<std::string> Clear() const = 0;
  virtual Result<std::string> Delete(bool force, const DeleteParams& params) const = 0;
  virtual ListResult Get(bool sync, const db::Conditions& conditions) const = 0;
  virtual Result<std::string> Sync(std::vector<database::DBNodeInfo> rows) const = 0;
};

class DevicesAPIInterface {
 public:
  virtual ~DevicesAPIInterface() = default;
  virtual Result<std::string> Clear() const = 0;
  virtual Result<std::string> Delete(bool force, const DeleteParams& params) const = 0;
  virtual ListResult Get(bool sync, const db::Conditions& conditions) const = 0;
  virtual Result<std::string> Sync(std::vector<database::DBDeviceInfo> rows) const = 0;
};

class JobsAPIInterface {
 public:
  virtual ~JobsAPIInterface() = default;
  virtual Result<std::string> Clear() const = 0;
  // `job` may be null (refused).
  virtual Result<std::string> Create(const v1::Job* job) const = 0;
  virtual Result<std::string> Delete(bool force, const DeleteParams& params) const = 0;
  virtual ListResult Get(bool sync, const db::Conditions& conditions) const = 0;
  virtual Result<std::string> Sync(std::vector<database::DBJobInfo> rows) const = 0;
  virtual Result<std::string> Update(const v1::Job& job) const = 0;
  virtual Result<std::string> UpdateStatus(const std::string& name,
                                           const v1::JobStatus& status) const = 0;
};

class TasksAPIInterface {
 public:
  virtual ~TasksAPIInterface() = default;
  virtual Result<std::string> Clear() const = 0;
  virtual Result<std::string> Create(const v1::Task& task) const = 0;
  virtual Result<std::string> Delete(bool force, const DeleteParams& params) const = 0;
  virtual ListResult Get(bool sync, const db::Conditions& conditions) const = 0;
  virtual Result<std::string> Sync(std::vector<database::DBTask> rows) const = 0;
  virtual Result<std::string> Update(const v1::Task& task) const = 0;
  virtual Result<std::string> UpdateStatus(const std::string& name,
                                           const v1::TaskStatus& status) const = 0;
};

class ResourceActionsAPIInterface {
 public:
  virtual ~ResourceActionsAPIInterface() = default;
  virtual Result<std::string> Clear() const = 0;
  virtual Result<std::string> Create(const std::vector<v1::ResourceAction>& actions) const = 0;
  virtual ListResult Get(const db::Conditions& conditions) const = 0;
  virtual Result<std::string> Sync(std::vector<database::DBResourceAction> rows) const = 0;
};

}  // namespace quellith::resources

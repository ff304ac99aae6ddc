// The alert e-mail settings service: the stored settings of the networking
// (table alert_emails, at most one row) on the local database. The routes
// decide beforehand whether a request is answered here or on the leader.
// Stateless; any number of request threads may use it at once.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "pkg/apiserver/handler/params/delete_params.h"
#include "util/db/conditions.h"
#include "util/result/result.h"

namespace quellith::v1 {
struct AlertEmail;
struct DBAlertEmail;
}  // namespace quellith::v1

namespace quellith::database {
using DBAlertEmail = v1::DBAlertEmail;
}

namespace quellith::alert {

using DeleteParams = handler::DeleteParams;

class EmailAPIInterface {
 public:
  virtual ~EmailAPIInterface() = default;
  virtual Outcome Clear() const = 0;
  virtual Outcome CreateOrUpdate(const v1::AlertEmail& mail) const = 0;
  virtual Outcome Delete(bool force, const DeleteParams& params) const = 0;
  virtual Result<std::vector<database::DBAlertEmail>> Get(
      const db::Conditions& conditions) const = 0;
  virtual Outcome Sync(const std::string& local_ip,
                       std::vector<database::DBAlertEmail> rows) const = 0;
};

}  // namespace quellith::alert

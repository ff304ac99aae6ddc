// The alert e-mail settings of this node (table alert_emails).
#pragma once

#include "pkg/apiserver/handler/alert/service.h"

namespace quellith::alert {

class EmailAPIServer final : public EmailAPIInterface {
 public:
  // Empties the table; the table's error unchanged.
  Outcome Clear() const override;
  // Stores the settings as not synced (an empty server: the default mail
  // server; port 0: 465). the converter's or the table's error unchanged.
  Outcome CreateOrUpdate(const v1::AlertEmail& mail) const override;
  // Accepts only the keys "sync" and "force-delete" (any other: "Unsupport
  // params %s=%s", nothing deleted), then deletes the settings row, softly or
  // for good with force.
  Outcome Delete(bool force, const DeleteParams& params) const override;
  // The matching rows, the mail credential included (none: an empty list).
  // Error "get alert emails from db failed, %s".
  Result<std::vector<database::DBAlertEmail>> Get(const db::Conditions& conditions) const override;
  // Applies each row in order (its id cleared) by the table's sync rule,
  // merging when `local_ip` is the networking leader's IP; the first failure
  // ends it (earlier rows stay applied). error "get leader failed, %s" when no
  // leader is known.
  Outcome Sync(const std::string& local_ip,
               std::vector<database::DBAlertEmail> rows) const override;
};

}  // namespace quellith::alert

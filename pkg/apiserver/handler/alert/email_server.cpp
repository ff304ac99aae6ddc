#include "pkg/apiserver/handler/alert/email_server.h"

#include <fmt/format.h>

#include "pkg/api/v1/types.h"
#include "pkg/database/alert_emails/alert_emails.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "pkg/inside/emails.h"
#include "util/result/result.h"

namespace quellith::alert {

Outcome EmailAPIServer::Clear() const {
  if (auto cleared = database::AlertEmails().ClearTable(); !cleared) {
    return ErrorOf(cleared);
  }
  return {};
}

Outcome EmailAPIServer::CreateOrUpdate(const v1::AlertEmail& mail) const {
  auto row = inside::ConvertEmailToDBEmail(mail, false);
  if (!row) return ErrorOf(row);
  if (auto stored = database::AlertEmails().CreateOrUpdate(*row); !stored) {
    return ErrorOf(stored);
  }
  return {};
}

Outcome EmailAPIServer::Delete(bool force, const DeleteParams& params) const {
  for (const auto& [key, values] : params) {
    if (key != "sync" && key != "force-delete") {
      return std::unexpected(handler::UnsupportedDeleteParam(key, values));
    }
  }
  if (auto deleted = database::AlertEmails().Delete(force); !deleted) {
    return ErrorOf(deleted);
  }
  return {};
}

Result<std::vector<database::DBAlertEmail>> EmailAPIServer::Get(
    const db::Conditions& conditions) const {
  auto rows = database::AlertEmails().Get(conditions);
  if (!rows) {
    return std::unexpected(fmt::format("get alert emails from db failed, {}", rows.error()));
  }
  return rows;
}

Outcome EmailAPIServer::Sync(const std::string& local_ip,
                             std::vector<database::DBAlertEmail> rows) const {
  auto leader = database::NetworkingNodes().GetLeader();
  if (!leader) return std::unexpected(fmt::format("get leader failed, {}", leader.error()));
  const bool merge = !local_ip.empty() && leader->IP == local_ip;
  for (auto& row : rows) {
    row.ID = 0;
    if (auto synced = database::AlertEmails().Sync(row, merge); !synced) return ErrorOf(synced);
  }
  return {};
}

}  // namespace quellith::alert

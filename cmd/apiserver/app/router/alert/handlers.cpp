#include "cmd/apiserver/app/router/alert/handlers.h"

#include <fmt/format.h>

#include "cmd/apiserver/app/router/alert/fields.h"
#include "cmd/apiserver/app/router/common/redirect.h"
#include "pkg/api/v1/sync_limits.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/validation.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/oauth/admin.h"
#include "pkg/database/alert_emails/alert_emails.h"
#include "pkg/inside/emails.h"
#include "util/log/log.h"
#include "util/restful/client.h"
#include "util/result/result.h"

namespace quellith::router::alert {
namespace {

constexpr std::string_view kResource = "emails";
// The reply of a create, an update or a change of fields done here.
constexpr std::string_view kSaved = "Create or update alert email success.";

void Fail(RequestContext& context, std::string_view prefix, std::string_view cause) {
  context.AbortWithError(std::string(prefix) + std::string(cause));
}

// The listing's data: the JSON text of the rows, carried as a JSON string.
// The agent copies the settings with the administrator's token; nobody else
// sees the mail credential.
v1::RawJson EmailsData(const RequestContext& context, std::vector<database::DBAlertEmail> rows) {
  if (context.Get(common::kTokenUserNameKey) != quellith::oauth::kAdminUserName) {
    for (auto& row : rows) row.EmailToken.reset();
  }
  return v1::RawJson{v1::ToJson(v1::ToJson(rows))};
}

// Steps 5 to 7 of modify-fields on this server: the change applied to the
// stored settings, which are then stored again.
Result<std::string> ModifyHere(const RequestContext& context, const EmailChange& change) {
  const auto& emails = context.api().AlertAPI();
  auto rows = emails.Get({});
  if (!rows) return ErrorOf(rows);
  if (rows->empty()) return std::unexpected(std::string("not found email resources from db."));
  auto stored = inside::ConvertDBEmail2Email(rows->front());
  if (!stored) return ErrorOf(stored);
  auto done = emails.CreateOrUpdate(ApplyEmailChange(std::move(*stored), change));
  if (!done) {
    return std::unexpected(
        fmt::format("local handler Create {} failed, {}", kResource, done.error()));
  }
  return std::string(kSaved);
}

}  // namespace

void GetHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "Get alert email info failed, ";
  auto conditions = parseEmailGetParams(context.request().query);
  if (!conditions) {
    return Fail(context,
                "Get alert email info failed, parse input params error: ", conditions.error());
  }
  const auto& emails = context.api().AlertAPI();
  auto data = common::GetObjectFuncByRedirect(
      context, std::move(*conditions), kResource,
      [&emails, &context](const ConditionsParams& given) -> common::GetResult {
        auto rows = emails.Get(ToTableConditions(given));
        if (!rows) return ErrorOf(rows);
        return EmailsData(context, std::move(*rows));
      });
  if (!data) return Fail(context, kFailed, data.error());
  // A forwarded listing comes as the leader answered it: the leader proves
  // the same caller's token and leaves the credential out alike.
  context.Ok(std::move(*data));
}

void CreateOrUpdateHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "Create or update alert emails failed, ";
  const std::string& body = context.request().body;
  auto mail = v1::FromJson<v1::AlertEmail>(body);
  if (!mail) {
    return Fail(context, "Create or update alert emails failed, parse input params to json error: ",
                mail.error());
  }
  if (auto valid = v1::ValidateAlertEmail(mail->Sender, mail->EmailToken, mail->Receviers,
                                          mail->CcReceviers, mail->Server, mail->Port);
      !valid) {
    return Fail(context, kFailed, valid.error());
  }
  const auto& emails = context.api().AlertAPI();
  auto done =
      common::PostObjectFuncByRedirect(context, kResource, "Create", restful::Body(body),
                                       [&](std::string_view) -> common::PostResult {
                                         if (auto saved = emails.CreateOrUpdate(*mail); !saved)
                                           return ErrorOf(saved);
                                         return std::string(kSaved);
                                       });
  if (!done) return Fail(context, kFailed, done.error());
  context.OkText(*done);
}

void SyncHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "Sync alert emails failed, ";
  auto rows = v1::FromJson<std::vector<database::DBAlertEmail>>(context.request().body);
  if (!rows) {
    return Fail(context, "Sync alert emails failed, parse data to json error: ", rows.error());
  }
  if (auto count = v1::CheckSyncRowCount(rows->size()); !count) {
    return Fail(context, kFailed, count.error());
  }
  // This server's own IP from its node env file, never from the request.
  auto self = common::GetLocalHostIPAndPort(context);
  if (!self) return Fail(context, kFailed, self.error());
  auto done = context.api().AlertAPI().Sync(self->ip, std::move(*rows));
  if (!done) return Fail(context, kFailed, done.error());
  context.OkText("Sync alert email success.");
}

void DeleteHandler(RequestContext& context) {
  constexpr std::string_view kParseFailed =
      "Delete alert emails failed, parse data to json error: ";
  auto conditions = common::ConvertConditionsParams(context.request());
  if (!conditions) {
    return Fail(context, kParseFailed, "get conditions params failed, " + conditions.error());
  }
  for (const auto& [key, values] : *conditions) {
    if (key != "sync" && key != "user-name" && key != "force-delete") {
      return Fail(context, kParseFailed, common::UnsupportedParam(key, values));
    }
  }
  const auto& emails = context.api().AlertAPI();
  auto done = common::PostObjectFuncByRedirect(
      context, kResource, "Delete", restful::JsonBody(*conditions),
      [&](std::string_view) -> common::PostResult {
        const handler::DeleteParams params(conditions->begin(), conditions->end());
        if (auto deleted = emails.Delete(params.contains("force-delete"), params); !deleted) {
          return ErrorOf(deleted);
        }
        return std::string("Delete alert email from database success.");
      });
  if (!done) return Fail(context, "Delete alert emails failed, ", done.error());
  context.OkText(*done);
}

void ClearHandler(RequestContext& context) {
  auto done = context.api().AlertAPI().Clear();
  if (!done) return Fail(context, "clear local alert emails table failed, error ", done.error());
  context.OkText("Clear alert email from database success.");
}

void ModifyFieldsHandler(RequestContext& context) {
  constexpr std::string_view kFailed = "Modify alert emails failed, ";
  auto conditions = common::ConvertConditionsParams(context.request());
  if (!conditions) {
    return Fail(context, kFailed, "parse params failed, " + conditions.error());
  }
  auto change = parseModifyFields(*conditions);
  if (!change) return Fail(context, kFailed, change.error());

  // "sync" and "redirect" are refused above, so only the leader and the
  // one-member rules decide.
  auto self = common::GetLocalHostIPAndPort(context);
  if (!self) return Fail(context, kFailed, self.error());
  const restful::Body body = restful::JsonBody(*conditions);
  auto decision = common::DecidePostForward(context, self->ip, "Create", body);
  if (!decision) return Fail(context, kFailed, decision.error());
  if (!decision->forward) {
    auto done = ModifyHere(context, *change);
    if (!done) return Fail(context, kFailed, done.error());
    return context.OkText(*done);
  }
  const std::string redirect_failed = fmt::format("redirect handler Create {} failed, ", kResource);
  if (common::IsForwarded(context)) {
    return Fail(context, kFailed,
                fmt::format("{}request forwarded by another server reached {}, which is not the "
                            "leader (leader ip={}); a forwarded request is not forwarded again",
                            redirect_failed, self->ip, decision->leader_ip));
  }
  if (log::V(5)) {
    log::Info(
        "local host={} is not leader, leader ip={}, it will redirect call leader apiserver "
        "to modify {}.",
        self->ip, decision->leader_ip, kResource);
  }
  auto sent = common::ForwardRequest(context, decision->leader_ip, self->port,
                                     fmt::format("modify fields {}", kResource));
  if (!sent) return Fail(context, kFailed, redirect_failed + sent.error());
  context.OkText(fmt::format("Redirect Create {} from leader success.", kResource));
}

}  // namespace quellith::router::alert

#include "cmd/apiserver/app/router/resources/flows.h"

#include "cmd/apiserver/app/router/common/conditions.h"
#include "cmd/apiserver/app/router/common/redirect.h"
#include "cmd/apiserver/app/router/resources/delete_keys.h"
#include "cmd/apiserver/app/router/resources/list_params.h"
#include "util/log/log.h"
#include "util/nowait/nowait.h"

namespace quellith::resourceroutes {

void Fail(RequestContext& context, const std::string& text) { context.Refuse(text); }

void ListFlow(RequestContext& context, Kind kind,
              const std::function<router::common::GetResult(bool, const db::Conditions&)>& get) {
  const KindTexts texts = TextsOf(kind);
  auto params = ParseGetParams(kind, context.request().query);
  if (!params) return Fail(context, fmt::format(fmt::runtime(texts.parse), params.error()));
  const bool sync = params->sync;
  auto data = router::common::GetObjectFuncByRedirect(
      context, std::move(params->conditions), texts.resource,
      [&](const router::common::ConditionsParams& conditions) -> router::common::GetResult {
        return get(sync, TableConditions(conditions));
      });
  if (!data) return Fail(context, fmt::format(fmt::runtime(texts.get), data.error()));
  context.Ok(std::move(*data));
}

void DeleteFlow(RequestContext& context, Kind kind,
                const std::function<Outcome(bool, const resources::DeleteParams&)>& del) {
  const KindTexts texts = TextsOf(kind);
  const std::string prefix(texts.delete_);
  auto conditions = router::common::ConvertConditionsParams(context.request());
  if (!conditions) {
    return Fail(context, fmt::format(fmt::runtime(texts.conditions), conditions.error()));
  }
  auto request = CheckDeleteKeys(kind, *conditions);
  if (!request) return Fail(context, prefix + request.error());
  auto deleted = del(request->force, request->params);
  if (!deleted) return Fail(context, prefix + "error " + deleted.error());
  context.OkText(texts.deleted);
}

void ClearFlow(RequestContext& context, Kind kind, const Outcome& cleared) {
  const KindTexts texts = TextsOf(kind);
  if (!cleared) return Fail(context, fmt::format(fmt::runtime(texts.clear), cleared.error()));
  context.OkText(texts.cleared);
}

}  // namespace quellith::resourceroutes

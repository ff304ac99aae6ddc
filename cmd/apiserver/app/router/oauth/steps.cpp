#include "cmd/apiserver/app/router/oauth/steps.h"

#include "cmd/apiserver/app/router/common/redirect.h"
#include "pkg/api/v1/json.h"
#include "util/log/log.h"
#include "util/restful/client.h"

namespace quellith::router::oauth {

std::string Caller(const RequestContext& context) {
  return context.Get(common::kTokenUserNameKey).value_or("");
}

void Fail(RequestContext& context, std::string_view prefix, std::string_view cause) {
  context.AbortWithError(std::string(prefix) + std::string(cause));
}

void RunListingData(RequestContext& context, const ListingStep& step, ConditionsParams conditions,
                    const std::function<Result<v1::RawJson>(const db::Conditions&)>& get) {
  auto local = [&](const ConditionsParams& given) -> common::GetResult {
    ConditionsParams own = given;
    for (std::string_view key : step.forward_only) own.erase(std::string(key));
    return get(ToTableConditions(own));
  };
  auto data = common::GetObjectFuncByRedirect(context, std::move(conditions), step.resource, local);
  if (!data) return Fail(context, step.failed, data.error());
  context.Ok(std::move(*data));
}

void RunFormWrite(RequestContext& context, const FormStep& step) {
  auto form = BindUserForm(context.request().body);
  if (!form) return Fail(context, step.parse_failed, form.error());
  if (step.check) {
    if (auto allowed = step.check(*form); !allowed) {
      return Fail(context, step.failed, allowed.error());
    }
  }
  auto done = common::PostObjectFuncByRedirect(context, step.resource, step.action,
                                               restful::JsonBody(*form),
                                               [&](std::string_view) -> common::PostResult {
                                                 auto ran = step.run(*form);
                                                 if (!ran) return ErrorOf(ran);
                                                 return std::string(step.done);
                                               });
  if (!done) return Fail(context, step.failed, done.error());
  context.OkText(*done);
}

void RunDelete(RequestContext& context, const DeleteStep& step) {
  auto conditions = common::ConvertConditionsParams(context.request());
  if (!conditions) {
    return Fail(context, step.parse_failed, "get conditions params failed, " + conditions.error());
  }
  if (auto keys = checkDeleteKeys(*conditions, step.keys); !keys) {
    return Fail(context, step.parse_failed, keys.error());
  }
  if (step.allow) {
    if (auto allowed = step.allow(Caller(context), *conditions); !allowed) {
      return Fail(context, step.failed, allowed.error());
    }
  }
  auto done = common::PostObjectFuncByRedirect(
      context, step.resource, "Delete", restful::JsonBody(*conditions),
      [&](std::string_view) -> common::PostResult {
        ConditionsParams own = *conditions;
        for (std::string_view key : step.dropped) own.erase(std::string(key));
        auto deleted = step.run(own.contains("force-delete"), ToDeleteParams(own));
        if (!deleted) return ErrorOf(deleted);
        return std::string(step.done);
      });
  if (!done) return Fail(context, step.failed, done.error());
  context.OkText(*done);
}

void RunClear(RequestContext& context, const LocalStepTexts& texts,
              const std::function<Outcome()>& clear) {
  auto cleared = clear();
  if (!cleared) return Fail(context, texts.failed, cleared.error());
  context.OkText(texts.done);
}

}  // namespace quellith::router::oauth

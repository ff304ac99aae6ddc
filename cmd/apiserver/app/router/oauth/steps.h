// The steps the three account groups share: a listing, a form write, a
// delete, a sync and a clear, each parametrised by its texts and service
// call. Every failure is logged at error level and answered with the error
// envelope; its text is the step's prefix followed by the cause.
#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/apiserver/app/router/common/context.h"
#include "cmd/apiserver/app/router/oauth/params.h"
#include "pkg/api/v1/sync_limits.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/apiserver/handler/oauth/list_reply.h"
#include "util/result/result.h"

namespace quellith::router::oauth {

using common::RequestContext;

// The proven caller ("" when the middleware set none).
std::string Caller(const RequestContext& context);

// Answers the failure `prefix` + `cause`, logged.
void Fail(RequestContext& context, std::string_view prefix, std::string_view cause);

struct ListingStep {
  std::string_view resource;  // "users", "tokens", "secrets"
  std::string_view failed;    // "Get users failed, "
  // Keys added for the leader only (a password proof), left out here.
  std::initializer_list<std::string_view> forward_only = {};
};

// Runs the listing through the leader forwarding with `conditions` and
// answers `get`'s data.
void RunListingData(RequestContext& context, const ListingStep& step, ConditionsParams conditions,
                    const std::function<Result<v1::RawJson>(const db::Conditions&)>& get);

// RunListingData with what the service's listing `get` found, encoded once
// here (see quellith::oauth::ListingData).
template <class Get>
void RunListing(RequestContext& context, const ListingStep& step, ConditionsParams conditions,
                const Get& get) {
  RunListingData(context, step, std::move(conditions),
                 [&get](const db::Conditions& table) -> Result<v1::RawJson> {
                   auto listed = get(table);
                   if (!listed) return ErrorOf(listed);
                   return quellith::oauth::ListingData(*listed);
                 });
}

// Binds the form (failure `parse_failed` + the binder's text), checks it
// with `check` when given (failure `failed` + its text), then runs `action`
// of `resource` through the leader forwarding with the form as body; `done`
// is the reply of a write done here.
struct FormStep {
  std::string_view resource;
  std::string_view action;  // "Create", "Update"
  std::string_view parse_failed;
  std::string_view failed;
  std::function<Outcome(const v1::UserForm&)> check;
  std::function<Outcome(const v1::UserForm&)> run;
  std::string_view done;
};
void RunFormWrite(RequestContext& context, const FormStep& step);

// The delete conditions (body object and query), their keys checked, the
// caller's rights checked, then "Delete" through the leader forwarding;
// "force-delete" present (any value) deletes for good. Keys in `dropped`
// are accepted and not passed to the service. `done` is the reply of a
// delete done here.
struct DeleteStep {
  std::string_view resource;
  std::initializer_list<std::string_view> keys;
  std::initializer_list<std::string_view> dropped;
  std::string_view parse_failed;
  std::string_view failed;
  std::function<Outcome(std::string_view caller, const ConditionsParams&)> allow;
  std::function<Outcome(bool force, const handler::DeleteParams&)> run;
  std::string_view done;
};
void RunDelete(RequestContext& context, const DeleteStep& step);

// The texts of a sync or a clear: the failure prefix and the reply when done.
struct LocalStepTexts {
  std::string_view failed;
  std::string_view done;
};

// Binds the body as a JSON array of rows, refuses more rows than one sync
// may carry or any row that fails `check` (when given) before writing any,
// and runs `sync` on this server.
template <class Row>
void RunSync(RequestContext& context, std::string_view parse_failed, const LocalStepTexts& texts,
             const std::function<Outcome(std::vector<Row>)>& sync,
             const std::function<Outcome(const Row&)>& check = {}) {
  auto rows = BindRows<Row>(context.request().body);
  if (!rows) return Fail(context, parse_failed, rows.error());
  if (auto count = v1::CheckSyncRowCount(rows->size()); !count) {
    return Fail(context, texts.failed, count.error());
  }
  if (check) {
    for (const Row& row : *rows) {
      if (auto checked = check(row); !checked) return Fail(context, texts.failed, checked.error());
    }
  }
  auto synced = sync(std::move(*rows));
  if (!synced) return Fail(context, texts.failed, synced.error());
  context.OkText(texts.done);
}

// Runs `clear` on this server.
void RunClear(RequestContext& context, const LocalStepTexts& texts,
              const std::function<Outcome()>& clear);

}  // namespace quellith::router::oauth

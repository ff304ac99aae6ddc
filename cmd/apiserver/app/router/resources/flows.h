// The steps that the node, device and task routes share: list, delete,
// sync and clear over one kind's service.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/apiserver/app/router/common/context.h"
#include "cmd/apiserver/app/router/common/redirect.h"
#include "cmd/apiserver/app/router/resources/kinds.h"
#include "pkg/api/v1/sync_limits.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/handler/resources/list_reply.h"
#include "pkg/apiserver/handler/resources/service.h"
#include "util/result/result.h"

namespace quellith::resourceroutes {

using router::common::RequestContext;

// Answers a failure: the text is logged at error level and sent in the
// failure envelope.
void Fail(RequestContext& context, const std::string& text);

// A listing's reply data, encoded once per listing and shared, or its
// error.
template <class L>
router::common::GetResult ListingReply(const resources::ListingResult<L>& listed) {
  if (!listed) return ErrorOf(listed);
  return router::common::ReplyData::Shared(resources::ListingData(**listed));
}

// Parses the query, then answers from this server's table (`get` gives the
// reply data) or, on a member of a networking without "sync=true", with the
// leader's list of the kind.
void ListFlow(RequestContext& context, Kind kind,
              const std::function<router::common::GetResult(bool, const db::Conditions&)>& get);

// Checks every delete key, then deletes on this server only.
void DeleteFlow(RequestContext& context, Kind kind,
                const std::function<Outcome(bool, const resources::DeleteParams&)>& del);

// Answers the kind's clear text, or the clear's failure.
void ClearFlow(RequestContext& context, Kind kind, const Outcome& cleared);

// The texts of a sync: the failures, each with one %s for the cause, and the
// reply of a sync done.
struct SyncTexts {
  std::string_view decode;
  std::string_view service;
  std::string_view done;
};

// Decodes the body as a JSON array of rows and checks every row (`check`
// gives the whole failure text) before the service writes any; never
// forwarded.
template <class Row>
void SyncFlow(RequestContext& context, const SyncTexts& texts,
              const std::function<Outcome(const Row&)>& check,
              const std::function<Outcome(std::vector<Row>)>& sync) {
  auto rows = v1::FromJson<std::vector<Row>>(context.request().body);
  if (!rows) return Fail(context, fmt::format(fmt::runtime(texts.decode), rows.error()));
  if (auto count = v1::CheckSyncRowCount(rows->size()); !count) {
    return Fail(context, fmt::format(fmt::runtime(texts.service), count.error()));
  }
  if (check) {
    for (const Row& row : *rows) {
      if (auto checked = check(row); !checked) return Fail(context, checked.error());
    }
  }
  auto synced = sync(std::move(*rows));
  if (!synced) return Fail(context, fmt::format(fmt::runtime(texts.service), synced.error()));
  context.OkText(texts.done);
}

}  // namespace quellith::resourceroutes

#include "pkg/inside/actions.h"

#include "pkg/api/v1/json.h"

namespace quellith::inside {

Result<database::DBResourceAction> ConvertAction2DBAction(const v1::ResourceAction& action) {
  database::DBResourceAction row;
  row.Action = action.Action;
  row.Kind = action.Kind;
  row.Name = action.Name;
  row.FieldPath = action.FieldPath;
  const std::string& content = action.Content.text;
  if (!content.empty() && content.front() == '"') {
    auto text = v1::FromJson<std::string>(content);
    if (!text) return std::unexpected("convert action content to string error, " + text.error());
    row.Content = std::move(*text);
  } else if (!content.empty()) {
    // Content decoded from a request is canonical already; content built in
    // code may not be JSON at all, which is refused rather than stored.
    auto json = v1::CanonicalJson(content);
    if (!json) return std::unexpected("convert action content to string error, " + json.error());
    if (*json != "null") row.Content = std::move(*json);
  }
  row.Synced = false;
  return row;
}

v1::ResourceAction ConvertDBAction2Action(const database::DBResourceAction& row) {
  v1::ResourceAction action;
  action.Action = row.Action.value_or("");
  action.Kind = row.Kind.value_or("");
  action.Name = row.Name.value_or("");
  action.FieldPath = row.FieldPath.value_or("");
  if (row.Content) {
    if (auto json = v1::CanonicalJson(*row.Content); json) {
      if (*json != "null") action.Content.text = std::move(*json);
    } else {
      action.Content.text = v1::ToJson(*row.Content);
    }
  }
  return action;
}

}  // namespace quellith::inside

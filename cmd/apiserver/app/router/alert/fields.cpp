#include "cmd/apiserver/app/router/alert/fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

#include "pkg/api/v1/validation.h"

namespace quellith::router::alert {
namespace {

std::vector<std::string> SplitAtCommas(const std::vector<std::string>& values) {
  std::vector<std::string> parts;
  for (const auto& value : values) {
    size_t start = 0;
    while (true) {
      const size_t comma = value.find(',', start);
      parts.push_back(value.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return parts;
}

std::optional<int> DecimalInt(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

std::vector<std::string> ApplyList(const std::string& action, const std::vector<std::string>& given,
                                   const std::vector<std::string>& stored) {
  if (action == "replace") return given;
  std::vector<std::string> result;
  if (action == "append") {
    std::set<std::string> seen;
    for (const auto* list : {&given, &stored}) {
      for (const auto& entry : *list) {
        if (seen.insert(entry).second) result.push_back(entry);
      }
    }
    return result;
  }
  const std::set<std::string> removed(given.begin(), given.end());
  for (const auto& entry : stored) {
    if (!removed.contains(entry)) result.push_back(entry);
  }
  return result;
}

}  // namespace

Result<ConditionsParams> parseEmailGetParams(const restful::QueryValues& query) {
  ConditionsParams conditions;
  for (const auto& [key, values] : query) {
    if (key == "ip" || key == "user-name") continue;
    if (key != "sync" && key != "deleted_at" && key != "is_sync") {
      return std::unexpected(common::UnsupportedParam(key, values));
    }
    conditions[key] = {values.empty() ? std::string() : values.front()};
  }
  return conditions;
}

db::Conditions ToTableConditions(const ConditionsParams& conditions) {
  db::Conditions table;
  for (const auto& [key, values] : conditions) {
    const std::string first = values.empty() ? std::string() : values.front();
    if (key == "is_sync") {
      table.emplace(key, first == "true");
    } else {
      table.emplace(key, first);
    }
  }
  return table;
}

Result<EmailChange> parseModifyFields(const ConditionsParams& conditions) {
  EmailChange change;
  std::optional<std::string> action, port;
  bool has_field = false;
  for (const auto& [key, values] : conditions) {
    if (key == "cc" || key == "receviers") {
      (key == "cc" ? change.cc : change.receivers) = SplitAtCommas(values);
      has_field = true;
      continue;
    }
    std::optional<std::string>* single = key == "action"   ? &action
                                         : key == "port"   ? &port
                                         : key == "token"  ? &change.token
                                         : key == "sender" ? &change.sender
                                         : key == "server" ? &change.server
                                                           : nullptr;
    if (single == nullptr) return std::unexpected(common::UnsupportedParam(key, values));
    if (values.empty()) {
      return std::unexpected(fmt::format("input params \"{}\" has no value.", key));
    }
    *single = values.front();
    has_field = has_field || key != "action";
  }
  if (!action) {
    return std::unexpected(
        std::string("please input params \"action\", action must in [replace, append, remove]."));
  }
  if (*action != "replace" && *action != "append" && *action != "remove") {
    return std::unexpected(
        std::string("input params \"action\" error, action must in [replace, append, remove]."));
  }
  if (!has_field) {
    return std::unexpected(
        std::string("please input params of email's fields, which you want to modified."));
  }
  change.action = std::move(*action);
  if (change.cc && change.cc->empty()) {
    return std::unexpected(std::string("input params \"cc\" error."));
  }
  if (change.receivers && change.receivers->empty()) {
    return std::unexpected(std::string("input params \"receviers\" error."));
  }
  if (port) {
    change.port = DecimalInt(*port);
    if (!change.port) {
      return std::unexpected(std::string(
          "convert port's type to int failed, input params port format error, only support int "
          "type."));
    }
  }
  // What the change would store must be as sound as a whole new setting;
  // entries being removed need not be addresses (junk stored earlier can
  // be taken out).
  const bool adds = change.action != "remove";
  const std::vector<std::string> none;
  if (auto valid = v1::ValidateAlertEmailValues(
          change.sender, adds ? change.receivers.value_or(none) : none,
          adds ? change.cc.value_or(none) : none, change.port.value_or(0));
      !valid) {
    return ErrorOf(valid);
  }
  return change;
}

v1::AlertEmail ApplyEmailChange(v1::AlertEmail stored, const EmailChange& change) {
  if (change.server && !change.server->empty()) {
    stored.Server = *change.server;
  } else if (change.port && *change.port >= 1) {
    stored.Port = *change.port;
  } else if (change.sender && !change.sender->empty()) {
    stored.Sender = *change.sender;
  } else if (change.token && !change.token->empty()) {
    stored.EmailToken = *change.token;
  } else if (change.receivers && !change.receivers->empty()) {
    stored.Receviers = ApplyList(change.action, *change.receivers,
                                 stored.Receviers.value_or(std::vector<std::string>{}));
  } else if (change.cc && !change.cc->empty()) {
    stored.CcReceviers = ApplyList(change.action, *change.cc, stored.CcReceviers);
  }
  return stored;
}

}  // namespace quellith::router::alert

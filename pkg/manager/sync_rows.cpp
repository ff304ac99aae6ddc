#include "pkg/manager/sync_rows.h"

#include <algorithm>
#include <functional>

#include "pkg/api/v1/json_codec.h"

namespace quellith::manager::sync {
namespace {

template <class Row>
Result<Rows> Decode(const std::string& text) {
  auto rows = v1::FromJson<std::vector<Row>>(text);
  if (!rows) return ErrorOf(rows);
  if (rows->empty()) return Rows{};
  return Rows{std::move(*rows)};
}

}  // namespace

size_t RowCount(const Rows& rows) {
  return std::visit(
      [](const auto& list) -> size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(list)>, std::monostate>) {
          return 0;
        } else {
          return list.size();
        }
      },
      rows);
}

std::string RowsJson(const Rows& rows) {
  return std::visit(
      [](const auto& list) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(list)>, std::monostate>) {
          return "[]";
        } else {
          return v1::ToJson(list);
        }
      },
      rows);
}

std::vector<std::string> RowsJsonChunks(const Rows& rows, size_t max_rows) {
  return std::visit(
      [max_rows](const auto& list) -> std::vector<std::string> {
        using List = std::decay_t<decltype(list)>;
        if constexpr (std::is_same_v<List, std::monostate>) {
          return {"[]"};
        } else {
          const size_t step = std::max<size_t>(max_rows, 1);
          if (list.size() <= step) return {v1::ToJson(list)};
          std::vector<std::string> chunks;
          for (size_t first = 0; first < list.size(); first += step) {
            const size_t last = std::min(list.size(), first + step);
            chunks.push_back(v1::ToJson(List(list.begin() + first, list.begin() + last)));
          }
          return chunks;
        }
      },
      rows);
}

std::vector<uint64_t> RowDigests(const Rows& rows) {
  return std::visit(
      [](const auto& list) -> std::vector<uint64_t> {
        using List = std::decay_t<decltype(list)>;
        std::vector<uint64_t> digests;
        if constexpr (!std::is_same_v<List, std::monostate>) {
          digests.reserve(list.size());
          // As a list of one: the codec the rows' lists already instantiate.
          for (const auto& row : list)
            digests.push_back(std::hash<std::string>{}(v1::ToJson(List{row})));
        }
        return digests;
      },
      rows);
}

Rows RowsAt(const Rows& rows, const std::vector<size_t>& indexes) {
  return std::visit(
      [&indexes](const auto& list) -> Rows {
        using List = std::decay_t<decltype(list)>;
        if constexpr (std::is_same_v<List, std::monostate>) {
          return Rows{};
        } else {
          List kept;
          kept.reserve(indexes.size());
          for (size_t i : indexes)
            if (i < list.size()) kept.push_back(list[i]);
          if (kept.empty()) return Rows{};
          return Rows{std::move(kept)};
        }
      },
      rows);
}

Result<Rows> convertStringToStructObject(const std::string& rsType, const std::string& text) {
  if (rsType == "jobs") return Decode<v1::DBJobInfo>(text);
  if (rsType == "nodes") return Decode<v1::DBNodeInfo>(text);
  if (rsType == "tasks") return Decode<DBTask>(text);
  if (rsType == "users") return Decode<DBUser>(text);
  if (rsType == "emails") return Decode<DBAlertEmail>(text);
  if (rsType == "tokens") return Decode<DBToken>(text);
  if (rsType == "devices") return Decode<DBDeviceInfo>(text);
  if (rsType == "secrets") return Decode<DBSecret>(text);
  return Rows{};
}

}  // namespace quellith::manager::sync

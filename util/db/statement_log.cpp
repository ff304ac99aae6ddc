#include "util/db/statement_log.h"

#include <fmt/format.h>

namespace quellith::db {
namespace {

void AppendLiteral(std::string& out, const Value& v) {
  if (v.secret && !v.is_null()) {
    out += "\"***\"";
    return;
  }
  switch (v.kind) {
    case ValueKind::kNull:
      out += "NULL";
      return;
    case ValueKind::kInt:
      out += fmt::to_string(v.i);
      return;
    case ValueKind::kReal:
      out += fmt::format("{}", v.d);
      return;
    case ValueKind::kText:
      out += '"';
      for (char c : v.s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
      return;
  }
}

}  // namespace

std::string RenderStatement(std::string_view sql, std::span<const Value> args) {
  std::string out;
  out.reserve(sql.size() + args.size() * 8);
  std::size_t next = 0;
  for (char c : sql) {
    if (c == '?' && next < args.size()) {
      AppendLiteral(out, args[next++]);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quellith::db

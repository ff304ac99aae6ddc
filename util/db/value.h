// One value exchanged with the store: a bound parameter or a read column.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace quellith::db {

enum class ValueKind : uint8_t { kNull, kInt, kReal, kText };

struct Value {
  ValueKind kind = ValueKind::kNull;
  int64_t i = 0;
  double d = 0;
  std::string s;
  // Statement logs show "***" in place of a secret value.
  bool secret = false;

  static Value Null() { return Value{}; }
  static Value Int(int64_t v) {
    Value out;
    out.kind = ValueKind::kInt;
    out.i = v;
    return out;
  }
  static Value Real(double v) {
    Value out;
    out.kind = ValueKind::kReal;
    out.d = v;
    return out;
  }
  static Value Text(std::string v) {
    Value out;
    out.kind = ValueKind::kText;
    out.s = std::move(v);
    return out;
  }
  Value Secret(bool yes = true) && {
    secret = yes;
    return std::move(*this);
  }

  bool is_null() const { return kind == ValueKind::kNull; }
};

}  // namespace quellith::db

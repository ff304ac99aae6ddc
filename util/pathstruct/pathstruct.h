// The path updater: changes one field of a record addressed by a dotted path
// of JSON keys ("metadata.labels", "spec.restrictions[0].conditions[zone]"),
// creating empty optionals on the way, with one of four operations.
//
// Segments: a field name (matched against the field's JSON key, fields in
// declaration order; fields without a JSON key or without a JSON form cannot
// be named), or "name[x]" where x is a decimal index into a list field or
// the text key of a map field.
//
// Operations at the path's end:
//   "set"    the value replaces the field; its type must be the field's
//            (for an optional field, the optional or its value type);
//   "add"    on a field: merge; on name[x]: append to the list (x ignored,
//            later segments ignored) or store under key x;
//   "merge"  lists gain the given elements they lack; records and maps are
//            deep-merged with override (non-empty fields and all entries of
//            the value win);
//   "delete" with no value: the field becomes empty; with a text or a list:
//            those elements are removed from a list field, those keys from a
//            map field; on name[x]: the element or entry goes.
// Any other operation walks the path and changes nothing at its end.
//
// Lists indexed past their end grow with empty elements (at most 1024 past
// the end, else "index out of range"). Failures are error values with fixed
// texts; a fault met on the way (a field name applied to a value that is not
// a record, a negative index...) becomes "Recover from panic, which update
// struct field by path, error: <fault>". Changes made before a failure stay.
#pragma once

#include <any>
#include <expected>
#include <string>
#include <string_view>

#include "pkg/api/v1/fields.h"
#include "util/pathstruct/operation.h"
#include "util/result/result.h"

namespace quellith::pathstruct {

// Largest distance past a list's end that an index may reach; further
// indexes would let a posted path make the process allocate without bound.
inline constexpr int64_t kMaxListGrowth = 1024;

// Applies op with value (std::any{} for none) at the end of path inside
// *record. A null record fails with "v interface must be a non-null
// structure pointer"; an empty path succeeds and changes nothing. A value
// holding a const char* is taken as a std::string.
template <v1::Record T>
Outcome UpdateStructByPath(T* record, std::string_view path, const std::any& value,
                           const Operation& op);

}  // namespace quellith::pathstruct

#include "util/pathstruct/walker.h"

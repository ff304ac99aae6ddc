// What the device, job, node and task commands share: where they write, the
// instant ages are taken at, the reading of a listing reply of a resource
// kind, and the one list and describe command that serve every kind.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "pkg/cli/output/columns.h"
#include "pkg/cli/output/details.h"
#include "pkg/cli/output/list_flags.h"
#include "pkg/cli/output/summary.h"
#include "pkg/clientset/resource_client.h"
#include "util/result/result.h"

namespace quellith::cli::listing {

// What the handlers reach outside their flags; tests aim them elsewhere.
struct Environment {
  std::ostream* out = nullptr;    // nullptr: standard output
  std::optional<v1::Time> now{};  // the instant ages are taken at; none: the clock
};

std::ostream& Out(const Environment& env);
v1::Time Now(const Environment& env);

// Builds the client set of the home configuration at `config` (its failure
// returned unchanged) and GETs the collection with the conditions: the
// reply's data, undecoded, or the client's error.
Result<v1::RawJson> FetchCollection(const std::string& config, const std::string& collection,
                                    const clientset::Conditions& query);

// The reply's data when it is a JSON object (blanks around it allowed),
// else `convert_failed`.
Result<std::string_view> ObjectText(const v1::RawJson& data, std::string_view convert_failed);

// True for data that is absent, blank or the JSON null.
bool NoData(const v1::RawJson& data);

// One resource kind as the list and describe commands read and show it.
// The texts are the kind's own: the kinds word their failures differently.
template <class T>
struct Kind {
  const char* collection;  // the route below resources/, "devices"
  const char* noun;        // "device", as describe's missing-key failure names it
  const char* key;         // describe's flag and query key, "uuid"
  // The failure of data that is no JSON object, in list and in describe.
  const char* list_not_object;
  const char* describe_not_object;
  // The head of the failure of an object that is no listing reply.
  const char* unmarshal_failed;
  // True when absent or null data reads as an empty list rather than as
  // data that is no object.
  bool no_data_is_empty;
  output::Table<T> table;
};

// The records of the kind's listing reply in the data: `not_object` for data
// that is not a JSON object (unless it is no data and the kind reads that as
// empty), "<unmarshal_failed>: <cause>" for an object that does not read as
// the reply. A null or absent "list" reads as no records.
template <class T>
Result<std::vector<T>> ReadRecords(const Kind<T>& kind, const v1::RawJson& data,
                                   std::string_view not_object) {
  if (kind.no_data_is_empty && NoData(data)) return std::vector<T>{};
  auto text = ObjectText(data, not_object);
  if (!text) return ErrorOf(text);
  auto list = v1::FromJson<v1::ListResponse<T>>(*text);
  if (!list) return std::unexpected(std::string(kind.unmarshal_failed) + ": " + list.error());
  return std::move(list->List);
}

// GETs the kind's collection with the query and reads its records
// (ReadRecords, with `not_object`); the fetch's failure unchanged.
template <class T>
Result<std::vector<T>> FetchRecords(const Kind<T>& kind, const std::string& config,
                                    const clientset::Conditions& query,
                                    std::string_view not_object) {
  auto data = FetchCollection(config, kind.collection, query);
  if (!data) return ErrorOf(data);
  return ReadRecords(kind, *data, not_object);
}

// Prints "No resources found" and a newline: what list and describe say
// when nothing matched.
Outcome PrintNoneFound(const Environment& env);

// kind list: GETs the collection with the query and the label filters of
// `filters`; prints "No resources found" for no records, else the kind's
// table (narrow or wide by `filters`). Failures: the fetch's, the reading's
// and the table's, each before anything is printed.
template <class T>
Outcome List(const Kind<T>& kind, const std::string& config, clientset::Conditions query,
             const output::ListFilters& filters, const Environment& env) {
  output::AddLabelConditions(filters, query);
  auto records = FetchRecords(kind, config, query, kind.list_not_object);
  if (!records) return ErrorOf(records);
  if (records->empty()) return PrintNoneFound(env);
  return output::PrintTable(kind.table, *records, filters, Now(env), Out(env));
}

// kind describe: without a key value "exec <noun> describe cli command
// failed, please input --<key> params or -h to help." before the
// configuration is read; else GETs the collection with <key>=<value>, prints
// "No resources found" when nothing matched, else the first record in
// `format` (PrintOutputDetails; an unknown format fails only then).
template <class T>
Outcome Describe(const Kind<T>& kind, const std::string& config, const std::string& value,
                 std::string_view format, const Environment& env) {
  if (value.empty()) {
    return std::unexpected(std::string("exec ") + kind.noun +
                           " describe cli command failed, please input --" + kind.key +
                           " params or -h to help.");
  }
  auto records = FetchRecords(kind, config, {{kind.key, value}}, kind.describe_not_object);
  if (!records) return ErrorOf(records);
  if (records->empty()) return PrintNoneFound(env);
  return output::PrintRecordDetails(format, records->front(), Out(env));
}

}  // namespace quellith::cli::listing

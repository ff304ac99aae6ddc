// Table conditions on SQLite: the jobs table (exact, fuzzy label, time and
// scope keys) read and soft-deleted by conditions from the input. Input
// lines: "key=text", "key[]=a,b" (a list), "key?=1" (a truth value),
// "key#=12" (an integer); a line "!delete" makes the entries with text
// values the conditions of a soft delete as well. Checks that reads return
// only stored rows, and that values never change the statements (a read or
// delete either works or fails with an error value; the store stays usable).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/temp_file.h"
#include "pkg/database/all/all_tables.h"
#include "pkg/database/jobs/jobs.h"
#include "util/db/conditions.h"
#include "util/db/registry.h"

using namespace quellith;

namespace {

const char* const kNames[] = {"train", "infer", "x'); DROP TABLE resource_jobs; --", "a%_b"};

void Seed() {
  auto cleared = database::Jobs().ClearTable();
  fuzz::Check(cleared.has_value(), "clear the table", fuzz::ErrorOf(cleared));
  int i = 0;
  for (const char* name : kNames) {
    database::DBJobInfo job;
    job.Name = name;
    job.Status = i % 2 == 0 ? "Pending" : "Running";
    job.Labels = i % 2 == 0 ? R"({"team":"a","zone":"b"})" : R"({"team":"b%"})";
    auto made = database::Jobs().Create(job);
    fuzz::Check(made.has_value(), "seed a row", fuzz::ErrorOf(made));
    ++i;
  }
}

void Open() {
  static const bool opened = [] {
    v1::Database settings;
    settings.Driver = "sqlite";
    settings.Directory = fuzz::TempDir() + "/sqlitedb";
    auto init = db::InitDB(settings, database::AllCollections());
    fuzz::Check(init.has_value(), "open the store", fuzz::ErrorOf(init));
    auto created = database::Jobs().CreateTable();
    fuzz::Check(created.has_value(), "create the jobs table", fuzz::ErrorOf(created));
    Seed();
    return true;
  }();
  (void)opened;
}

std::vector<std::string> SplitComma(std::string_view text) {
  std::vector<std::string> items;
  size_t from = 0;
  while (true) {
    const size_t comma = text.find(',', from);
    items.emplace_back(text.substr(from, comma - from));
    if (comma == std::string_view::npos) return items;
    from = comma + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Open();
  db::Conditions conditions;
  db::DeleteConditions deletes;
  bool do_delete = false;
  for (std::string_view text(reinterpret_cast<const char*>(data), size); !text.empty();) {
    const auto [line, rest] = fuzz::SplitFirstLine(text);
    text = rest;
    if (line == "!delete") {
      do_delete = true;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    const char mark = key.back();
    if (mark == ']' && key.size() > 2 && key.ends_with("[]")) {
      key.resize(key.size() - 2);
      conditions[key] = SplitComma(value);
    } else if (mark == '?') {
      key.pop_back();
      conditions[key] = value == "1" || value == "true";
    } else if (mark == '#') {
      key.pop_back();
      conditions[key] = static_cast<int64_t>(std::strtoll(std::string(value).c_str(), nullptr, 10));
    } else {
      conditions[key] = std::string(value);
      deletes[key] = std::string(value);
    }
  }
  auto rows = database::Jobs().Get(conditions);
  if (rows) {
    const std::set<std::string> names(std::begin(kNames), std::end(kNames));
    for (const auto& row : *rows) {
      fuzz::Check(names.contains(row.Name), "reads return only stored rows", row.Name);
    }
  }
  if (do_delete) {
    auto deleted = database::Jobs().Delete(false, deletes);
    if (deleted) Seed();
  }
  auto all = database::Jobs().Get({});
  fuzz::Check(all.has_value() && all->size() == std::size(kNames), "the store stays whole",
              fuzz::ErrorOf(all));
  return 0;
}

// The task count of one node's reply: CountListedRecords (events, no record
// built) beside the baseline of decoding the reply whole, the text and then
// every task record (what the counter's tests hold it to).
//
// Replies as the API server sends them: the listing's rows as JSON text
// inside one JSON string literal. Two row shapes: the few fields the
// scheduling benchmark's peers answer with, and full rows as the tasks
// table gives them (requests, labels and owner as JSON texts of their own,
// so the literal is full of escaped quotes).
//
//   <program>            one line per shape and size:
//     count rows=<N> shape=<short|full> ms=<counter> baseline_ms=<whole> ratio=<b/c>
//   Every measured reply is checked first: both must give the same count,
//   else the run stops with status 1.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/millis_per_call.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/rows.h"
#include "pkg/clientset/listing.h"
#include "pkg/scheduler/framework/plugins/nodetasksnums/record_count.h"

namespace v1 = quellith::v1;

namespace {

constexpr int kSizes[] = {10, 30, 300};

nlohmann::json Row(int i, bool full) {
  const std::string name = "task-" + std::to_string(i);
  nlohmann::json row = {
      {"name", name + "-0"}, {"state", "Running"}, {"hostIp", "10.0.3.232"}, {"jobName", name}};
  if (!full) return row;
  row["id"] = 1000 + i;
  row["resourceVersion"] = 1734450000000 + i;
  row["requests"] =
      R"({"cpu":"2","memory":"4Gi","devices":[{"type":"gpu","factory":"nvidia","core":"1","deviceMemory":"8Gi"}]})";
  row["restriction"] = R"([{"conditions":{"host.os":"linux"}}])";
  row["tolerations"] = "{}";
  row["reason"] = "";
  row["owner"] = R"({"name":"alice","uid":"1f0c"})";
  row["labels"] = R"({"quellith.io/redirect-node-ip":"10.0.0.7","quellith.io/creator":"alice"})";
  row["DeletedAt"] = nullptr;
  return row;
}

// Reply data holding `rows` rows of the shape.
std::string Reply(int rows, bool full) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < rows; ++i) list.push_back(Row(i, full));
  return nlohmann::json(list.dump()).dump();
}

// The baseline: the text decoded, then every record built.
size_t DecodedWhole(const std::string& data) {
  auto text = quellith::clientset::JsonText(v1::RawJson{data});
  if (!text) return SIZE_MAX;
  auto tasks = v1::FromJson<std::vector<v1::DBTask>>(*text);
  return tasks ? tasks->size() : SIZE_MAX;
}

size_t Counted(const std::string& data) {
  auto count = quellith::scheduler::plugins::CountListedRecords(data);
  return count ? *count : SIZE_MAX;
}

}  // namespace

int main() {
  for (bool full : {false, true}) {
    for (int rows : kSizes) {
      const std::string data = Reply(rows, full);
      const size_t counted = Counted(data), whole = DecodedWhole(data);
      if (counted != static_cast<size_t>(rows) || whole != counted) {
        std::printf("disagreement: rows=%d counted=%zu decoded=%zu\n", rows, counted, whole);
        return 1;
      }
      const double ms = quellith::bench::MillisPerCall([&] { return Counted(data); });
      const double baseline_ms = quellith::bench::MillisPerCall([&] { return DecodedWhole(data); });
      std::printf("count rows=%d shape=%s ms=%.5f baseline_ms=%.5f ratio=%.2f\n", rows,
                  full ? "full" : "short", ms, baseline_ms, baseline_ms / ms);
    }
  }
  return 0;
}

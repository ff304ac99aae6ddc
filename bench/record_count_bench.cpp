// The task count of one node's reply: CountListedRecords (a handler on the
// JSON library's events, no record built) beside two baselines measured in
// the same run: the hand-written scanner it replaced (the speed goal: the
// counter within 20% of it) and decoding the reply whole, the text and then
// every task record (what the counter's tests hold it to).
//
// Replies as the API server sends them: the listing's rows as JSON text
// inside one JSON string literal. Two row shapes: the few fields the
// scheduling benchmark's peers answer with, and full rows as the tasks
// table gives them (requests, labels and owner as JSON texts of their own,
// so the literal is full of escaped quotes).
//
//   <program>            one line per shape and size, each time the median
//                        of three rounds that take turns:
//     count rows=<N> shape=<short|full> us=<counter> hand_us=<scanner>
//           whole_us=<decoded whole> vs_hand=<counter/scanner>
//   <program> --summary  the same as a table, and whether every case is
//                        within the goal.
//   <program> --check    only the agreement check below, without timing.
//   Every measured reply is checked first: all three must give the same
//   count, else the run stops with status 1.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/millis_per_call.h"
#include "bench/record_count_hand_baseline.h"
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

size_t HandScanned(const std::string& data) {
  auto count = quellith::bench::HandScannerCount(data);
  return count ? *count : SIZE_MAX;
}

// The counter may take this much longer than the hand scanner.
constexpr double kGoalVsHand = 1.20;

struct Figures {
  int rows;
  bool full;
  double us, hand_us, whole_us;
  double vs_hand() const { return us / hand_us; }
};

double Median3(std::array<double, 3> v) {
  std::sort(v.begin(), v.end());
  return v[1];
}

// Three rounds, each timing all three in turn, so that a burst of load on
// the machine weighs on all of them alike.
Figures Measure(int rows, bool full, const std::string& data) {
  std::array<double, 3> us{}, hand{}, whole{};
  for (int round = 0; round < 3; ++round) {
    us[round] = 1000 * quellith::bench::MillisPerCall([&] { return Counted(data); });
    hand[round] = 1000 * quellith::bench::MillisPerCall([&] { return HandScanned(data); });
    whole[round] = 1000 * quellith::bench::MillisPerCall([&] { return DecodedWhole(data); });
  }
  return {rows, full, Median3(us), Median3(hand), Median3(whole)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (!mode.empty() && mode != "--summary" && mode != "--check") {
    std::fprintf(stderr, "usage: %s [--summary|--check]\n", argv[0]);
    return 2;
  }
  std::vector<Figures> figures;
  for (bool full : {false, true}) {
    for (int rows : kSizes) {
      const std::string data = Reply(rows, full);
      const size_t counted = Counted(data), hand = HandScanned(data), whole = DecodedWhole(data);
      if (counted != static_cast<size_t>(rows) || hand != counted || whole != counted) {
        std::printf("disagreement: rows=%d counted=%zu hand=%zu decoded=%zu\n", rows, counted,
                    hand, whole);
        return 1;
      }
      if (mode == "--check") continue;
      const Figures f = Measure(rows, full, data);
      figures.push_back(f);
      if (mode.empty()) {
        std::printf("count rows=%d shape=%s us=%.2f hand_us=%.2f whole_us=%.2f vs_hand=%.2f\n",
                    rows, full ? "full" : "short", f.us, f.hand_us, f.whole_us, f.vs_hand());
      }
    }
  }
  if (mode == "--summary") {
    std::printf("%-6s %-6s %10s %10s %10s %8s\n", "rows", "shape", "hand_us", "counter_us",
                "whole_us", "vs_hand");
    bool within = true;
    for (const Figures& f : figures) {
      std::printf("%-6d %-6s %10.2f %10.2f %10.2f %8.2f\n", f.rows, f.full ? "full" : "short",
                  f.hand_us, f.us, f.whole_us, f.vs_hand());
      within = within && f.vs_hand() <= kGoalVsHand;
    }
    std::printf("counter within %.0f%% of the hand scanner in every case: %s\n",
                (kGoalVsHand - 1) * 100, within ? "yes" : "no");
  }
  return 0;
}

// What the scan and the role routes read from a request. Input: a selector
// line, then the input.
//   "scan": the start and end address of a scan (one line each), then the
//   allowed ranges (the "scan-ranges" setting, one prefix a line; none
//   gives the private ranges);
//   "local": the node address whose /24 a scan without range covers;
//   "role": the URL query of a role route.
// Checks that an address read is written back to the same text and number,
// that a planned scan stays within its bound and the allowed ranges, that a
// prefix's range is read back from its own text, that a role switch passes
// only to the other role, and that a verification code matches only itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/apiserver/app/router/roles/manager_services.h"
#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/validation.h"
#include "pkg/externalapiserver/scan-nodes/ipv4.h"
#include "pkg/externalapiserver/scan-nodes/range_scan.h"
#include "pkg/externalapiserver/scan-nodes/scan_nodes.h"
#include "pkg/externalapiserver/server-endside/server_endside.h"
#include "util/httpserver/request.h"
#include "util/restful/url.h"

using namespace quellith;

namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto [line, rest] = fuzz::SplitFirstLine(text);
    lines.emplace_back(line);
    text = rest;
  }
  return lines;
}

void Address(std::string_view text) {
  const auto number = scannodes::ParseIPv4(text);
  if (!number) return;
  const std::string written = scannodes::FormatIPv4(*number);
  fuzz::Check(scannodes::ParseIPv4(written) == number, "an address reads back", written);
}

void Scan(std::string_view input) {
  std::vector<std::string> lines = Lines(input);
  lines.resize(std::max<size_t>(lines.size(), 2));
  Address(lines[0]);
  Address(lines[1]);
  std::vector<scannodes::Ipv4Range> allowed;
  if (lines.size() > 2) {
    const std::vector<std::string> prefixes(lines.begin() + 2, lines.end());
    auto ranges = scannodes::ParseScanRanges(prefixes);
    if (!ranges) return;
    allowed = std::move(*ranges);
    for (const auto& range : allowed) {
      fuzz::Check(range.first <= range.last, "a prefix's range is in order");
      const std::string text = scannodes::FormatRange(range);
      auto back = scannodes::ParseIPv4Prefix(text);
      fuzz::Check(back.has_value() && *back == range, "a prefix reads back", text);
    }
  } else {
    allowed = {{0x0A000000, 0x0AFFFFFF}, {0xC0A80000, 0xC0A8FFFF}};
  }
  auto plan = scannodes::PlanRange(lines[0], lines[1], allowed);
  (void)scannodes::isIPLessAndEqualThan(lines[0], lines[1]);
  if (!plan) return;
  fuzz::Check(plan->range.first <= plan->range.last, "a planned range is in order");
  fuzz::Check(plan->size == uint64_t{plan->range.last} - plan->range.first + 1,
              "a plan counts its addresses");
  fuzz::Check(plan->size <= 65536, "a plan stays within the scan's bound");
  fuzz::Check(plan->workers >= 1 && static_cast<uint64_t>(plan->workers) <= plan->size,
              "a plan has workers for its addresses");
  fuzz::Check(scannodes::RangeCovered(plan->range, allowed), "a plan stays in the allowed ranges");
}

void Local(std::string_view ip) {
  auto range = scannodes::genSomeNetworkStartAndEndIps(ip);
  if (!range) return;
  fuzz::Check(range->first.ends_with(".0") && range->second.ends_with(".255"),
              "a local scan covers a /24", range->first + " " + range->second);
}

void Role(std::string_view raw) {
  httpserver::Request request;
  request.query = restful::ParseQuery(raw);
  const auto node_type = request.Query("node-type");
  for (const auto& [current, target] :
       {std::pair<std::string_view, std::string_view>{"server", "end-side"},
        {"end-side", "server"}}) {
    const auto refusal = serverendsideapi::RoleChangeRefusal(request, current, target);
    fuzz::Check(refusal.has_value() == (node_type != target),
                "a role switch passes only to the other role", node_type.value_or(""));
  }
  const auto given = request.Query("verification-code");
  const auto check = serverendside::CompareVerificationCode("4821", given);
  fuzz::Check(check == (!given             ? serverendside::CodeCheck::kMissing
                        : *given == "4821" ? serverendside::CodeCheck::kMatch
                                           : serverendside::CodeCheck::kWrong),
              "a code matches only itself", given.value_or(""));
  if (given && serverendside::StorableVerificationCode(*given)) {
    fuzz::Check(given->find_first_of("\r\n\t\\#") == std::string::npos,
                "a storable code has no line break, tab, backslash or #", *given);
  }
  for (const char* key : {"connect-ip", "disconnect-ip"}) {
    if (auto ip = request.Query(key)) {
      if (v1::ValidationIP(*ip)) Address(*ip);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [head, rest] =
      fuzz::SplitFirstLine(std::string_view(reinterpret_cast<const char*>(data), size));
  if (head == "scan") {
    Scan(rest);
  } else if (head == "local") {
    Local(rest);
  } else if (head == "role") {
    Role(rest);
  }
  return 0;
}

// What a server reads from its peers' replies and from the text its tables
// store: the data of a listing reply in its three shapes (a JSON text of the
// rows, a JSON text of {"numbers","list"}, the object itself) with the
// clients' row decoders, the member rows (their leader, the ready servers of
// get-ip and of an action create), the leader a forwarding asks for, the
// placement that get-ip polls for, and the stored-text converters the rows'
// fields pass through. Input: one reply's data (any JSON; a text that is not
// JSON is tried as a stored text only). Checks that no reader crashes, that
// each converter's output reads back to the same output, and that a leader
// is one of the member rows read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/apiserver/app/router/externalapi/sdk_get_ip.h"
#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/apiserver/handler/networking/service.h"
#include "pkg/clientset/listing.h"
#include "pkg/database/actions/actions.h"
#include "pkg/database/jobs/jobs.h"
#include "pkg/database/networking_actions/networking_actions.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "pkg/database/nodes/nodes.h"
#include "pkg/database/oauth_token/oauth_token.h"

using namespace quellith;

namespace {

// A reader and its writer. What is read is written and reads back; the
// text written then is a fixed point: read and written again it stays the
// same text. (The first writing may change the text without changing the
// value: invalid UTF-8 is replaced, and a binary amount that is no whole
// multiple of 1024 is written in decimal.)
template <class Read, class Write>
void Stable(std::string_view text, Read read, Write write, const char* what) {
  auto value = read(text);
  if (!value) return;
  const std::string once = write(*value);
  auto back = read(once);
  fuzz::Check(back.has_value(), what, once + "\n" + fuzz::ErrorOf(back));
  const std::string twice = write(*back);
  auto again = read(twice);
  fuzz::Check(again.has_value() && write(*again) == twice, what, once + "\n" + twice);
}

template <class T>
std::string Unwrap(const Result<T>& value) {
  fuzz::Check(value.has_value(), "a converter writes what it read", fuzz::ErrorOf(value));
  return *value;
}

void StoredTexts(std::string_view text) {
  Stable(
      text, v1::ConvertString2Labels,
      [](const v1::Labels& l) { return v1::ConvertLabels2String(l); }, "labels text");
  Stable(
      text, v1::ConvertString2Lists,
      [](const auto& l) { return Unwrap(v1::ConvertLists2String(l)); }, "list text");
  Stable(
      text, v1::ConvertString2Models,
      [](const auto& l) { return Unwrap(v1::ConvertLists2String(l)); }, "models text");
  Stable(
      text, v1::ConvertString2Resource, [](const v1::ResourceSets& r) { return v1::String(r); },
      "resources text");
  Stable(
      text, v1::ConvertString2ResourcesUtil,
      [](const v1::ResourcesUtil& u) { return v1::String(u); }, "utilization text");
  Stable(
      text, v1::ConvertString2Restriction,
      [](const auto& r) { return v1::ConvertRestriction2String(r); }, "restrictions text");
  Stable(
      text, v1::ConvertString2ScheduleInfoList,
      [](const auto& s) { return Unwrap(v1::ConvertScheduleInfo2String(s)); },
      "schedule result text");
  Stable(
      text, v1::ConvertString2Owner, [](const v1::Owner& o) { return v1::String(o); },
      "owner text");
  Stable(
      text, [](std::string_view t) { return v1::ConvertStringTolerations(std::string(t)); },
      [](const std::optional<v1::Labels>& t) {
        return t ? Unwrap(v1::ConvertTolerations2String(*t)) : std::string();
      },
      "tolerations text");
}

// The clients' decoders of every row kind they read from listings.
void DecodeAll(const std::vector<v1::RawJson>& rows) {
  if (auto members = clientset::DecodeRows<database::DBNetworkingNode>(rows)) {
    const std::string leader = networkingapi::MembershipLeader(*members);
    bool found = leader.empty();
    for (const auto& row : *members) found = found || row.IP == leader;
    fuzz::Check(found, "the leader is one of the members", leader);
  }
  (void)clientset::DecodeRows<database::DBNetworkingAction>(rows);
  (void)clientset::DecodeRows<database::DBJobInfo>(rows);
  (void)clientset::DecodeRows<database::DBNodeInfo>(rows);
  (void)clientset::DecodeRows<database::DBResourceAction>(rows);
  (void)clientset::DecodeRows<database::DBToken>(rows);
  (void)clientset::DecodeRows<v1::NodeCommon>(rows);
}

void Listing(const v1::RawJson& data) {
  if (auto rows = clientset::ListRows(data.text)) DecodeAll(*rows);
  if (auto rows = clientset::ArrayRows(data.text)) DecodeAll(*rows);
  auto text = clientset::JsonText(data);
  if (!text) return;
  if (auto rows = clientset::ListRows(*text)) DecodeAll(*rows);
  if (auto rows = clientset::ArrayRows(*text)) DecodeAll(*rows);
  // The leader a forwarding asks for, and the one a client asks for.
  (void)v1::FromJson<database::DBNetworkingNode>(*text);
  (void)v1::FromJson<v1::Node>(*text);
  StoredTexts(*text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  StoredTexts(input);
  // The envelope keeps a reply's data as its canonical JSON text.
  auto canonical = v1::CanonicalJson(input);
  if (!canonical) return 0;
  const v1::RawJson reply{*canonical};
  Listing(reply);
  (void)router::externalapi::ReadPlacement(reply, "job");
  if (auto members = v1::FromJson<std::vector<database::DBNetworkingNode>>(input)) {
    (void)networkingapi::MembershipLeader(*members);
  }
  return 0;
}

#include "pkg/api/v1/email_merge.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pkg/api/v1/converters.h"

namespace quellith::v1 {
namespace {

// The two list texts united: `stored` entries first, then `incoming` ones,
// each once; an absent side gives the other.
Result<std::optional<std::string>> UniteLists(const std::optional<std::string>& stored,
                                              const std::optional<std::string>& incoming) {
  if (!stored) return incoming;
  if (!incoming) return stored;
  auto first = ConvertString2Lists(*stored);
  if (!first) return ErrorOf(first);
  auto second = ConvertString2Lists(*incoming);
  if (!second) return ErrorOf(second);
  std::vector<std::string> united;
  std::set<std::string> seen;
  for (const auto* list : {&*first, &*second}) {
    for (const std::string& address : *list) {
      if (seen.insert(address).second) united.push_back(address);
    }
  }
  auto text = ConvertLists2String(united);
  if (!text) return ErrorOf(text);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<DBAlertEmail> MegreTwoEmails(const DBAlertEmail& stored, const DBAlertEmail& incoming) {
  DBAlertEmail merged = stored;
  auto receivers = UniteLists(stored.Receviers, incoming.Receviers);
  if (!receivers) return ErrorOf(receivers);
  auto cc = UniteLists(stored.CcReceviers, incoming.CcReceviers);
  if (!cc) return ErrorOf(cc);
  merged.Receviers = std::move(*receivers);
  merged.CcReceviers = std::move(*cc);
  return merged;
}

}  // namespace quellith::v1

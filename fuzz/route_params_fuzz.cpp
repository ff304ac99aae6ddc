// What the account and alert e-mail routes read from a request: the listing
// conditions of a URL query, the delete and modify-fields conditions of a
// query and a JSON body, the modify-fields change applied to stored
// settings, and the user form. Input: the raw URL query on the first line,
// the body after it. Checks that listings keep only their own keys with one
// value each, that a bound form keeps its length rules, that a change
// touches at most one field, and that a refusal never shows a password.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/apiserver/app/router/alert/fields.h"
#include "cmd/apiserver/app/router/common/conditions.h"
#include "cmd/apiserver/app/router/oauth/access.h"
#include "cmd/apiserver/app/router/oauth/params.h"
#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/types.h"
#include "util/restful/url.h"
#include "util/result/echo.h"
#include "util/result/result.h"

using namespace quellith;
using router::common::ConditionsParams;

namespace {

void CheckListing(const Result<ConditionsParams>& parsed,
                  std::initializer_list<std::string_view> kept) {
  if (!parsed) return;
  for (const auto& [key, values] : *parsed) {
    bool known = false;
    for (std::string_view k : kept) known = known || k == key;
    fuzz::Check(known, "a listing keeps only its own keys", key);
    fuzz::Check(values.size() == 1, "a listing keeps one value per key", key);
  }
}

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

int ChangedFields(const v1::AlertEmail& a, const v1::AlertEmail& b) {
  return (a.Server != b.Server) + (a.Port != b.Port) + (a.Sender != b.Sender) +
         (a.EmailToken != b.EmailToken) + (a.Receviers != b.Receviers) +
         (a.CcReceviers != b.CcReceviers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [query_text, body] = fuzz::SplitFirstLine(input);
  const restful::QueryValues query = restful::ParseQuery(query_text);

  CheckListing(router::oauth::parseUserGetParams(query), {"sync", "user_name", "deleted_at"});
  CheckListing(router::oauth::parseTokenGetParams(query),
               {"name", "sync", "version", "redirect", "user_name", "deleted_at", "expired_time"});
  CheckListing(router::oauth::parseSecretGetParams(query),
               {"sync", "version", "deleted_at", "not-used-secrets"});
  CheckListing(router::alert::parseEmailGetParams(query), {"sync", "deleted_at", "is_sync"});

  if (auto form = router::oauth::BindUserForm(body)) {
    const size_t name = CharacterCount(form->UserName), password = CharacterCount(form->Password);
    fuzz::Check(name >= 1 && name <= 40, "a bound user name has 1 to 40 characters");
    fuzz::Check(password >= 8 && password <= 40, "a bound password has 8 to 40 characters");
  }

  auto conditions = router::common::ConvertConditionsParams(query, body);
  if (!conditions) return 0;
  for (const auto& [key, values] : *conditions) {
    if (key.find("password") == std::string::npos) continue;
    std::string stars = "[";
    for (size_t i = 0; i < values.size(); ++i) stars += i == 0 ? "***" : " ***";
    stars += "]";
    const std::string hidden = "Unsupport params " + Echo(key) + "=" + Echo(stars);
    fuzz::Check(router::common::UnsupportedParam(key, values) == hidden,
                "a refusal never shows a password", hidden);
  }
  (void)router::oauth::checkDeleteKeys(*conditions, {"user_name", "sync", "force-delete"});
  (void)router::oauth::AllowUserDelete("bob", *conditions);
  (void)router::oauth::AllowTokenDelete("bob", *conditions);

  auto change = router::alert::parseModifyFields(*conditions);
  if (!change) return 0;
  fuzz::Check(
      change->action == "replace" || change->action == "append" || change->action == "remove",
      "a change has a known action", change->action);
  const v1::AlertEmail stored{.Sender = "s@example.org",
                              .EmailToken = "t",
                              .Receviers = std::vector<std::string>{"a", "b"},
                              .CcReceviers = {"c"},
                              .Server = "smtp.example.org",
                              .Port = 465};
  const v1::AlertEmail changed = router::alert::ApplyEmailChange(stored, *change);
  fuzz::Check(ChangedFields(stored, changed) <= 1, "a change touches at most one field");
  return 0;
}

// What the account commands (secrets, tokens, users) share: where they
// print, the instant ages are taken at, how they get a password and how
// they keep credentials out of what they print.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/cli/flags/flags.h"
#include "pkg/cli/password/password.h"
#include "pkg/clientset/resource_client.h"
#include "util/result/result.h"

namespace quellith::cli::oauth {

// What the handlers reach outside their flags; tests aim them elsewhere.
struct Environment {
  std::ostream* out = nullptr;    // nullptr: standard output
  std::optional<v1::Time> now{};  // the instant ages are taken at; none: the clock
  password::Terminal terminal;    // where a missing password is asked
};

std::ostream& Out(const Environment& env);
v1::Time Now(const Environment& env);

// The password of a command through the one password reader (flag,
// --password-stdin, terminal prompt); the empty text when none was given.
Result<std::string> ReadPassword(const PasswordInput& input, password::Entry entry,
                                 const Environment& env);

// The outcome with every secret (password, token) hidden from its text, for
// failures built from what a server answered.
Outcome Hidden(Outcome outcome, const std::vector<std::string>& secrets);

// {"<key>":[names...]} entries of a delete body, for each key whose list is
// not empty, keys in the given order.
std::string NamesBody(const std::vector<std::pair<std::string, std::vector<std::string>>>& keys);

// The names joined by ",".
std::string Joined(const std::vector<std::string>& names);

// The JSON text inside a listing's data, for the account listings that send
// their rows as a JSON text: nullopt for a text holding null or an empty
// list (nothing to show). Fails with `missing` when the data is absent or
// not a text.
Result<std::optional<std::string>> ListingText(const v1::RawJson& data, std::string_view missing);

// The names of `names` that `client` lists nothing for, each asked alone
// with the query `query` and "<key>=<name>" (its reply read as ListingText
// reads it). The server's delete answers success whatever matched, so a
// delete command looks its names up first and reports the ones that name
// nothing. Fails with the first listing's failure.
Result<std::vector<std::string>> NamesListingNothing(const clientset::ResourceClient& client,
                                                     const std::string& key,
                                                     const std::vector<std::string>& names,
                                                     const clientset::Conditions& query = {});

// "<what> failed, no <noun> is named a, b.": the names a delete found
// nothing for, cut and with control characters escaped.
std::string NamedNothing(std::string_view what, std::string_view noun,
                         const std::vector<std::string>& names);

}  // namespace quellith::cli::oauth

#include "pkg/cli/oauth/account.h"

#include <iostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/api/v1/json_text.h"
#include "pkg/cli/output/printable.h"
#include "pkg/clientset/listing.h"
#include "util/result/echo.h"

namespace quellith::cli::oauth {

std::ostream& Out(const Environment& env) { return env.out != nullptr ? *env.out : std::cout; }

v1::Time Now(const Environment& env) { return env.now.value_or(v1::Time::Now()); }

Result<std::string> ReadPassword(const PasswordInput& input, password::Entry entry,
                                 const Environment& env) {
  return password::ReadPassword(input, entry, env.terminal);
}

Outcome Hidden(Outcome outcome, const std::vector<std::string>& secrets) {
  if (outcome) return outcome;
  std::string text = std::move(outcome.error());
  for (const auto& secret : secrets) text = password::Redact(std::move(text), secret);
  return std::unexpected(std::move(text));
}

std::string NamesBody(const std::vector<std::pair<std::string, std::vector<std::string>>>& keys) {
  std::string body = "{";
  for (const auto& [key, names] : keys) {
    if (names.empty()) continue;
    if (body.size() > 1) body += ',';
    v1::json_text::AppendString(body, key);
    body += ":[";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i != 0) body += ',';
      v1::json_text::AppendString(body, names[i]);
    }
    body += ']';
  }
  body += '}';
  return body;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) joined += ',';
    joined += names[i];
  }
  return joined;
}

Result<std::optional<std::string>> ListingText(const v1::RawJson& data, std::string_view missing) {
  if (data.empty()) return std::unexpected(std::string(missing));
  auto text = clientset::JsonText(data);
  if (!text) return std::unexpected(std::string(missing));
  const size_t first = text->find_first_not_of(" \t\r\n");
  const size_t last = text->find_last_not_of(" \t\r\n");
  const std::string trimmed =
      first == std::string::npos ? std::string() : text->substr(first, last - first + 1);
  if (trimmed.empty() || trimmed == "null" || trimmed == "[]") return std::nullopt;
  return std::optional<std::string>(trimmed);
}

Result<std::vector<std::string>> NamesListingNothing(const clientset::ResourceClient& client,
                                                     const std::string& key,
                                                     const std::vector<std::string>& names,
                                                     const clientset::Conditions& query) {
  std::vector<std::string> nothing;
  for (const auto& name : names) {
    clientset::Conditions asked = query;
    asked.insert_or_assign(key, name);
    auto data = client.Get(asked);
    if (!data) return ErrorOf(data);
    auto text = ListingText(*data, "the listing's reply data is missing or not a JSON text");
    if (!text) return ErrorOf(text);
    if (!*text) nothing.push_back(name);
  }
  return nothing;
}

std::string NamedNothing(std::string_view what, std::string_view noun,
                         const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  shown.reserve(names.size());
  for (const auto& name : names) shown.push_back(output::EscapeControls(Echo(name)));
  return fmt::format("{} failed, no {} is named {}.", what, noun, fmt::join(shown, ", "));
}

}  // namespace quellith::cli::oauth

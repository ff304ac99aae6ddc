#include "pkg/cli/listing/listing.h"

#include <iostream>

#include "pkg/cli/homeconfig/loader.h"

namespace quellith::cli::listing {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

}  // namespace

std::ostream& Out(const Environment& env) { return env.out ? *env.out : std::cout; }

v1::Time Now(const Environment& env) { return env.now.value_or(v1::Time::Now()); }

Result<v1::RawJson> FetchCollection(const std::string& config, const std::string& collection,
                                    const clientset::Conditions& query) {
  auto home = homeconfig::NewClientset(config);
  if (!home) return ErrorOf(home);
  return home->set.Resources(collection, home->token).Get(query);
}

Outcome PrintNoneFound(const Environment& env) {
  Out(env) << output::kNoResourcesFound << "\n";
  return {};
}

Result<std::string_view> ObjectText(const v1::RawJson& data, std::string_view convert_failed) {
  std::string_view text = data.text;
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos || text[first] != '{') {
    return std::unexpected(std::string(convert_failed));
  }
  return text.substr(first);
}

bool NoData(const v1::RawJson& data) {
  std::string_view text = data.text;
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return true;
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1) == "null";
}

}  // namespace quellith::cli::listing

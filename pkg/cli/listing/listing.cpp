#include "pkg/cli/listing/listing.h"

#include <iostream>

#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/output/summary.h"

namespace quellith::cli::listing {

std::ostream& Out(const Environment& env) { return env.out ? *env.out : std::cout; }

v1::Time Now(const Environment& env) { return env.now.value_or(v1::Time::Now()); }

Result<v1::RawJson> FetchCollection(const std::string& config, const std::string& collection,
                                    const clientset::Conditions& query, const Environment& env) {
  auto home = homeconfig::NewClientset(config, Out(env));
  if (!home) return ErrorOf(home);
  return home->set.Resources(collection, home->token).Get(query);
}

Result<std::string_view> ObjectText(const v1::RawJson& data, std::string_view convert_failed) {
  std::string_view text = data.text;
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') {
    return std::unexpected(std::string(convert_failed));
  }
  return text.substr(first);
}

std::string AgeCell(const std::optional<v1::Timestamp>& timestamp, const v1::Time& now) {
  if (!timestamp || !timestamp->CreatedTime) return {};
  return output::ConvertDetailedTimeAgo(*timestamp->CreatedTime, now);
}

}  // namespace quellith::cli::listing

// jobs delete, describe and list.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/api/v1/json_text.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/jobs/jobs.h"
#include "pkg/cli/output/printable.h"
#include "util/result/echo.h"

namespace quellith::cli::jobs {

Outcome DeleteJobs(const DeleteOptions& options, const Environment& env) {
  if (options.names.empty()) {
    return std::unexpected("exec job delete cli command failed, please input --help params.");
  }
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  const auto client = home->set.Resources("jobs", home->token);
  // The server's delete answers success whatever matched: each name is
  // looked up first, so that one that names no job is reported, not passed
  // over as deleted.
  std::vector<std::string> found;
  std::vector<std::string> missing;
  for (const auto& name : options.names) {
    auto data = client.Get({{"name", name}});
    if (!data) return ErrorOf(data);
    auto jobs = MapToStructUsingJSON(*data);
    if (!jobs) return ErrorOf(jobs);
    (jobs->empty() ? missing : found).push_back(name);
  }
  if (!found.empty()) {
    std::string body = R"({"name":[)";
    for (size_t i = 0; i < found.size(); ++i) {
      if (i != 0) body += ',';
      v1::json_text::AppendString(body, found[i]);
    }
    body += "]}";
    auto deleted = client.Delete(body);
    if (!deleted) return deleted;
    listing::Out(env) << "delete jobs=" << fmt::format("{}", fmt::join(found, ","))
                      << " success by cli command.\n";
  }
  if (!missing.empty()) {
    for (auto& name : missing) name = output::EscapeControls(Echo(name));
    return std::unexpected(
        fmt::format("delete jobs failed, no job is named {}.", fmt::join(missing, ", ")));
  }
  return {};
}

Outcome DescribeJob(const DescribeOptions& options, const Environment& env) {
  return listing::Describe(JobKind(), options.config, options.name, options.format, env);
}

Outcome ListJobs(const ListOptions& options, const Environment& env) {
  clientset::Conditions query;
  if (!options.name.empty()) query.emplace("name", options.name);
  if (!options.status.empty()) query.emplace("status", options.status);
  return listing::List(JobKind(), options.config, std::move(query), options.filters, env);
}

}  // namespace quellith::cli::jobs

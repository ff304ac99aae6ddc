// jobs delete, describe and list.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <iostream>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/json_text.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/jobs/jobs.h"
#include "pkg/cli/output/details.h"
#include "pkg/cli/output/printable.h"
#include "pkg/cli/output/summary.h"
#include "util/result/echo.h"

namespace quellith::cli::jobs {
namespace {

std::ostream& Out(const Environment& env) { return env.out ? *env.out : std::cout; }

// GET jobs with the conditions, read as a job list.
Result<std::vector<v1::Job>> GetJobs(const std::string& config, const clientset::Conditions& query,
                                     const Environment& env) {
  auto home = homeconfig::NewClientset(config, Out(env));
  if (!home) return ErrorOf(home);
  auto data = home->set.Resources("jobs", home->token).Get(query);
  if (!data) return ErrorOf(data);
  return MapToStructUsingJSON(*data);
}

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

Result<std::vector<v1::Job>> MapToStructUsingJSON(const v1::RawJson& data) {
  const std::string_view text = Trimmed(data.text);
  if (text.empty() || text == "null") return std::vector<v1::Job>{};
  if (text.front() != '{') return std::unexpected("jobs resources convert format failed.");
  auto list = v1::FromJson<v1::ListJobsApiResponse>(text);
  if (!list) {
    return std::unexpected("Error unmarshaling jobs resources JSON to struct: " + list.error());
  }
  return std::move(list->List);
}

Outcome DeleteJobs(const DeleteOptions& options, const Environment& env) {
  if (options.names.empty()) {
    return std::unexpected("exec job delete cli command failed, please input --help params.");
  }
  auto home = homeconfig::NewClientset(options.config, Out(env));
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
    Out(env) << "delete jobs=" << fmt::format("{}", fmt::join(found, ","))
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
  if (options.name.empty()) {
    return std::unexpected(
        "exec job describe cli command failed, please input --name params or -h to help.");
  }
  auto jobs = GetJobs(options.config, {{"name", options.name}}, env);
  if (!jobs) return ErrorOf(jobs);
  if (jobs->empty()) {
    Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  return output::PrintRecordDetails(options.format, jobs->front(), Out(env));
}

Outcome ListJobs(const ListOptions& options, const Environment& env) {
  clientset::Conditions query;
  if (!options.name.empty()) query.emplace("name", options.name);
  if (!options.status.empty()) query.emplace("status", options.status);
  output::AddLabelConditions(options.filters, query);
  auto jobs = GetJobs(options.config, query, env);
  if (!jobs) return ErrorOf(jobs);
  if (jobs->empty()) {
    Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  return PrintJobs(*jobs, options.filters, env.now.value_or(v1::Time::Now()), Out(env));
}

}  // namespace quellith::cli::jobs

#include "pkg/database/all/all_tables.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>
#include <vector>

#include "pkg/database/actions/actions.h"
#include "pkg/database/alert_emails/alert_emails.h"
#include "pkg/database/devices/devices.h"
#include "pkg/database/jobs/jobs.h"
#include "pkg/database/networking_actions/networking_actions.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "pkg/database/nodes/nodes.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "pkg/database/oauth_user/oauth_user.h"
#include "pkg/database/tasks/tasks.h"
#include "pkg/database/triton_nodes/triton_nodes.h"
#include "util/log/log.h"

namespace quellith::database {
namespace {

struct Clearing {
  std::string_view failure;  // fmt format of the cause
  Outcome (*clear)();
};

}  // namespace

Outcome CreateAllTables() {
  static constexpr Outcome (*kCreate[])() = {
      &DBNetworkingAction::CreateTable,
      &DBNetworkingNode::CreateTable,
      &DBNodeInfo::CreateTable,
      &DBDeviceInfo::CreateTable,
      &DBJobInfo::CreateTable,
      &DBTask::CreateTable,
      &DBResourceAction::CreateTable,
      &DBSecret::CreateTable,
      &DBToken::CreateTable,
      &DBUser::CreateTable,
      &DBAlertEmail::CreateTable,
      &DBTritonNode::CreateTable,
  };
  for (auto create : kCreate) {
    if (auto made = create(); !made) return made;
  }
  return {};
}

Outcome ClearAllTables() {
  static constexpr Clearing kTables[] = {
      {"clear networking_nodes failed, {}", &DBNetworkingNode::ClearTable},
      {"clear networking_actions failed, {}", &DBNetworkingAction::ClearTable},
      {"clear resources_nodes failed, {}", &DBNodeInfo::ClearTable},
      {"clear resources_devices failed, {}", &DBDeviceInfo::ClearTable},
      {"clear resources_jobs failed, {}", &DBJobInfo::ClearTable},
      {"clear resources_tasks failed, {}", &DBTask::ClearTable},
      {"clear resources_actions failed, {}", &DBResourceAction::ClearTable},
      {"clear oauth_users failed, {}", &DBUser::ClearTable},
      {"clear oauth_tokens failed, {}", &DBToken::ClearTable},
      {"clear oauth_secrets failed, {}", &DBSecret::ClearTable},
      {"clear alert_emails failed, {}", &DBAlertEmail::ClearTable},
      {"clear triton_nodes failed, {}", &DBTritonNode::ClearTable},
  };
  std::vector<std::string> failures;
  for (const Clearing& table : kTables) {
    if (auto cleared = table.clear(); !cleared) {
      failures.push_back(fmt::format(fmt::runtime(table.failure), cleared.error()));
    }
  }
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "\n")));
  log::Info("Delete all resources from db success.");
  return {};
}

}  // namespace quellith::database

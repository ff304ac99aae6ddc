#include "pkg/database/all/all_tables.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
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

struct TableEntry {
  std::string_view collection;  // the registry's collection (an SQLite file)
  std::string_view clear_name;  // how a failed clear names the table
  int create_step;              // the table's place in the creation order
  Outcome (*create)();
  Outcome (*clear)();
};

// Every table, once, in the order of their collections. The creation order
// differs: networking actions before networking nodes, and the oauth tables
// secrets first.
constexpr TableEntry kTables[] = {
    {"networking-nodes", "networking_nodes", 1, [] { return NetworkingNodes().CreateTable(); },
     [] { return NetworkingNodes().ClearTable(); }},
    {"networking-actions", "networking_actions", 0,
     [] { return NetworkingActions().CreateTable(); },
     [] { return NetworkingActions().ClearTable(); }},
    {"nodes", "resources_nodes", 2, [] { return Nodes().CreateTable(); },
     [] { return Nodes().ClearTable(); }},
    {"devices", "resources_devices", 3, [] { return Devices().CreateTable(); },
     [] { return Devices().ClearTable(); }},
    {"jobs", "resources_jobs", 4, [] { return Jobs().CreateTable(); },
     [] { return Jobs().ClearTable(); }},
    {"tasks", "resources_tasks", 5, [] { return Tasks().CreateTable(); },
     [] { return Tasks().ClearTable(); }},
    {"actions", "resources_actions", 6, [] { return Actions().CreateTable(); },
     [] { return Actions().ClearTable(); }},
    {"users", "oauth_users", 9, [] { return Users().CreateTable(); },
     [] { return Users().ClearTable(); }},
    {"tokens", "oauth_tokens", 8, [] { return Tokens().CreateTable(); },
     [] { return Tokens().ClearTable(); }},
    {"secrets", "oauth_secrets", 7, [] { return Secrets().CreateTable(); },
     [] { return Secrets().ClearTable(); }},
    {"emails", "alert_emails", 10, [] { return AlertEmails().CreateTable(); },
     [] { return AlertEmails().ClearTable(); }},
    {"triton_nodes", "triton_nodes", 11, [] { return TritonNodes().CreateTable(); },
     [] { return TritonNodes().ClearTable(); }},
};
constexpr std::size_t kCount = std::size(kTables);

// The creation steps are 0 to kCount - 1, each once.
constexpr bool StepsArePlaces() {
  std::array<bool, kCount> seen{};
  for (const TableEntry& table : kTables) {
    if (table.create_step < 0 || static_cast<std::size_t>(table.create_step) >= kCount ||
        seen[table.create_step]) {
      return false;
    }
    seen[table.create_step] = true;
  }
  return true;
}
static_assert(StepsArePlaces(), "every table needs its own creation step, from 0 on");

constexpr std::array<std::string_view, kCount> kCollections = [] {
  std::array<std::string_view, kCount> names{};
  for (std::size_t i = 0; i < kCount; ++i) names[i] = kTables[i].collection;
  return names;
}();

constexpr std::array<const TableEntry*, kCount> kCreationOrder = [] {
  std::array<const TableEntry*, kCount> order{};
  for (const TableEntry& table : kTables) order[table.create_step] = &table;
  return order;
}();

}  // namespace

std::span<const std::string_view> AllCollections() { return kCollections; }

Outcome CreateAllTables() {
  for (const TableEntry* table : kCreationOrder) {
    if (auto made = table->create(); !made) return made;
  }
  return {};
}

Outcome ClearAllTables() {
  std::vector<std::string> failures;
  for (const TableEntry& table : kTables) {
    if (auto cleared = table.clear(); !cleared) {
      failures.push_back(fmt::format("clear {} failed, {}", table.clear_name, cleared.error()));
    }
  }
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "\n")));
  log::Info("Delete all resources from db success.");
  return {};
}

}  // namespace quellith::database

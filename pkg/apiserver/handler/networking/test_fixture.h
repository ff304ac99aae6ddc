// Shared by the tests of this package: a fresh store with the twelve tables
// (over SQLite and MySQL), a node env file naming this node, the
// administrator password of the test process, and short spellings of member
// and action rows.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/database/all/all_tables.h"
#include "pkg/database/networking_actions/networking_actions.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "test/db/db_fixture.h"

namespace quellith::networkingapi::testing {

inline constexpr const char* kAdminPassword = "net-admin-pass-5521";
// This node, as its env file names it.
inline constexpr const char* kLocalIP = "127.0.0.10";

// In place before any test reads the process's password setting.
inline const bool kPasswordSet = ::setenv("BRIMVALE_ADMIN_PASSWORD", kAdminPassword, 1) == 0;

inline database::DBNetworkingNode Member(std::string ip, std::string type, std::optional<int> order,
                                         std::optional<std::string> status = "Ready") {
  database::DBNetworkingNode row;
  row.IP = std::move(ip);
  row.NodeType = std::move(type);
  row.HostName = "host-" + row.IP;
  row.Status = std::move(status);
  row.RelativeOrder = order;
  return row;
}

inline database::DBNetworkingAction Action(int kind, std::optional<int64_t> version,
                                           std::string nodes = "[]") {
  database::DBNetworkingAction action;
  action.Action = kind;
  action.Version = version;
  action.Nodes = std::move(nodes);
  return action;
}

// Stores a copy of the action as it is (the journal's plain insert).
inline Outcome StoreAction(database::DBNetworkingAction action) {
  return database::NetworkingActions().Insert(action);
}

template <class Row>
std::vector<Row> All() {
  if constexpr (std::is_same_v<Row, database::DBNetworkingAction>) {
    return dbtest::MustGetRows(database::NetworkingActions(),
                               db::Conditions{{"limit", int64_t{-1}}});
  } else {
    return dbtest::MustGetRows(database::NetworkingNodes(), db::Conditions{});
  }
}

class NetworkingStoreTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kPasswordSet);
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(database::CreateAllTables());
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    env_file_ = (std::filesystem::temp_directory_path() /
                 ("quellith-netsvc-env-" + std::to_string(::getpid()) + "-" + name))
                    .string();
    WriteEnv(kLocalIP, "server");
  }
  void TearDown() override {
    std::filesystem::remove(env_file_);
    StoreTest::TearDown();
  }

  void WriteEnv(const std::string& ip, const std::string& type) {
    std::ofstream out(env_file_, std::ios::trunc);
    out << "NODE_IP=" << ip << "\nNODE_TYPE=" << type << "\nVerification_Code=\n";
  }

  static void Store(std::vector<database::DBNetworkingNode> rows) {
    for (auto& row : rows)
      ASSERT_TRUE(database::NetworkingNodes().CreateOrUpdate(row).has_value()) << row.IP;
  }

  std::string env_file_;
};

}  // namespace quellith::networkingapi::testing

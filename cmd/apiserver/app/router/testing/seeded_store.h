// The store that tests of served routes start from: every table, the
// administrator (the password setting must be in place) and "bob" with a
// token each; and the spelling of member rows. Include from tests only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "pkg/database/all/all_tables.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "pkg/database/oauth_token/oauth_token.h"

namespace quellith::router::testing {

// Creates every table, the signing secret, the administrator and its token,
// and the user "bob" with `bob_password` and a token. Fails the test when a
// step fails.
inline void SeedAccounts(const std::string& bob_password) {
  ASSERT_TRUE(database::CreateAllTables());
  ASSERT_TRUE(quellith::oauth::SecretAPIServer().Init());
  ASSERT_TRUE(quellith::oauth::UserAPIServer().Init());
  ASSERT_TRUE(quellith::oauth::TokenAPIServer().Init());
  const v1::UserForm bob{.UserName = "bob", .Password = bob_password, .TokenExpiredTime = ""};
  ASSERT_TRUE(quellith::oauth::UserAPIServer().Create(bob));
  ASSERT_TRUE(quellith::oauth::TokenAPIServer().Create(bob));
}

// The stored token of `user` ("" and a failed expectation unless there is
// exactly one).
inline std::string TokenOf(const std::string& user) {
  auto rows = database::Tokens().Get({{"user_name", user}});
  EXPECT_TRUE(rows && rows->size() == 1) << user;
  return rows && !rows->empty() ? rows->front().Token : "";
}

// A member row: a server in the given state at the given relative order.
inline database::DBNetworkingNode Member(std::string ip, int order, std::string status = "Ready") {
  database::DBNetworkingNode row;
  row.IP = std::move(ip);
  row.NodeType = "server";
  row.HostName = "host-" + row.IP;
  row.Status = std::move(status);
  row.RelativeOrder = order;
  return row;
}

}  // namespace quellith::router::testing

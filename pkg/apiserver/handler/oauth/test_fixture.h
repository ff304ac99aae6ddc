// Shared by the tests of this package: a fresh store with the three account
// tables, the administrator password these tests run with, and readers for
// what the services return.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/oauth/list_reply.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "pkg/database/oauth_user/oauth_user.h"
#include "test/db/db_fixture.h"
#include "util/crypto/base64.h"

namespace quellith::oauth::testing {

// The administrator password of the test process (set in admin_test.cpp
// before any test runs).
inline constexpr const char* kAdminPassword = "admin-pass-8473";

class OauthStoreTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    for (auto made : {database::Secrets().CreateTable(), database::Tokens().CreateTable(),
                      database::Users().CreateTable()}) {
      ASSERT_TRUE(made.has_value()) << made.error();
    }
  }
};

inline v1::UserForm Form(std::string name, std::string password, std::string lifetime = "") {
  return v1::UserForm{.UserName = std::move(name),
                      .Password = std::move(password),
                      .TokenExpiredTime = std::move(lifetime)};
}

inline std::vector<database::DBSecret> Secrets() {
  auto rows = database::Secrets().Get({});
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows.value_or(std::vector<database::DBSecret>{});
}

inline std::vector<database::DBToken> Tokens(const db::Conditions& conditions = {}) {
  auto rows = database::Tokens().Get(conditions);
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows.value_or(std::vector<database::DBToken>{});
}

inline std::vector<database::DBUser> Users(const db::Conditions& conditions = {}) {
  auto rows = database::Users().Get(conditions);
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows.value_or(std::vector<database::DBUser>{});
}

// The live token row of a user (an empty row when there is none).
inline database::DBToken TokenOf(const std::string& user) {
  auto rows = Tokens({{"user_name", user}});
  EXPECT_EQ(rows.size(), 1u) << user;
  return rows.empty() ? database::DBToken{} : rows.front();
}

// The count of the live secret of a version (-1 when there is no such secret).
inline int64_t CountOf(int64_t version) {
  for (const auto& s : Secrets()) {
    if (s.Version == version) return s.Count.value_or(0);
  }
  return -1;
}

// A segment of a compact JSON Web Token, decoded and parsed (0 header, 1
// claims).
inline nlohmann::json TokenPart(const std::string& token, int part) {
  const size_t first = token.find('.');
  const size_t second = token.find('.', first + 1);
  const std::string segment =
      part == 0 ? token.substr(0, first) : token.substr(first + 1, second - first - 1);
  auto text = crypto::Base64UrlDecode(segment);
  if (!text) return nullptr;
  return nlohmann::json::parse(*text, nullptr, false);
}

// The text of a listing as the routes answer it (see list_reply.h).
template <class Listed>
Result<std::string> Text(const Result<Listed>& listed) {
  if (!listed) return ErrorOf(listed);
  return ListingText(*listed);
}

}  // namespace quellith::oauth::testing

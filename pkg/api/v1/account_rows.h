// The account rows (users, tokens, signing secrets) and the alert e-mail
// settings, as stored and as the leader synchronisation moves them between
// API servers: the one declaration of each for every program (the store in
// pkg/database adds only its table functions). Their JSON shows the
// bookkeeping block inline under "ID", "CreatedAt", "UpdatedAt" and
// "DeletedAt", so a row read from one server and posted to another keeps all
// its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/model.h"
#include "pkg/api/v1/row_travel.h"

namespace quellith::v1 {

// A user account (collection "users", table oauth_user).
struct DBUser {
  using Self = DBUser;
  static constexpr std::string_view kTypeName = "DBUser";
  uint64_t ID = 0;
  std::string UserName;
  std::string PasswordHash;
  v1::Model Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(UserName, "userName").Column("user_name").Index(),
                      QL_FIELD(PasswordHash, "passwordHash").Column("password_hash").Secret(),
                      QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBUser&, const DBUser&) = default;
};
static_assert(EveryColumnTravels<DBUser>());

// A user's token (collection "tokens", table oauth_token).
struct DBToken {
  using Self = DBToken;
  static constexpr std::string_view kTypeName = "DBToken";
  uint64_t ID = 0;
  std::string Name;
  std::string UserName;
  int64_t Version = 0;               // version of the secret that signed the token
  std::string Token;                 // the signed token text
  std::string DurationTime;          // lifetime as requested, "0": never expires
  std::optional<Time> ExpiredTime;   // absent for a token that never expires
  v1::Model Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Name, "name").Column("name"),
                      QL_FIELD(UserName, "userName").Column("user_name").Index(),
                      QL_FIELD(Version, "version").Column("version"),
                      QL_FIELD(Token, "token").Column("token").Secret(),
                      QL_FIELD(DurationTime, "durationTime").Column("duration_time"),
                      QL_FIELD(ExpiredTime, "expiredTime").Column("expired_time"),
                      QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBToken&, const DBToken&) = default;
};
static_assert(EveryColumnTravels<DBToken>());

// A token signing secret (collection "secrets", table oauth_secret).
struct DBSecret {
  using Self = DBSecret;
  static constexpr std::string_view kTypeName = "DBSecret";
  uint64_t ID = 0;
  std::string Secret;   // the signing key text
  int64_t Version = 0;  // creation time in Unix milliseconds
  // How many tokens signed with this secret are counted as in use; absent
  // counts as 0.
  std::optional<int64_t> Count;
  v1::Model Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Secret, "secret").Column("secret").Secret(),
                      QL_FIELD(Version, "version").Column("version").Index(),
                      QL_FIELD(Count, "count").Column("count"),
                      QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBSecret&, const DBSecret&) = default;
};
static_assert(EveryColumnTravels<DBSecret>());

// The alert e-mail settings of the networking (collection "emails", table
// alert_emails, at most one row). The receiver lists are JSON texts of text
// lists (ConvertLists2String).
struct DBAlertEmail {
  using Self = DBAlertEmail;
  static constexpr std::string_view kTypeName = "DBAlertEmail";
  uint64_t ID = 0;
  std::optional<std::string> Server;
  std::optional<int> Port;
  std::optional<std::string> Sender;
  std::optional<std::string> EmailToken;   // the sender account's credential; must travel
  std::optional<std::string> Receviers;    // JSON list of addresses
  std::optional<std::string> CcReceviers;  // JSON list of addresses
  std::optional<bool> IsSync;              // has been through a sync between servers
  v1::Model Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Server, "server").Column("server"),
                      QL_FIELD(Port, "port").Column("port"),
                      QL_FIELD(Sender, "sender").Column("sender"),
                      QL_FIELD(EmailToken, "email_token").Column("email_token").Secret(),
                      QL_FIELD(Receviers, "receviers").Column("receviers"),
                      QL_FIELD(CcReceviers, "cc_receviers").Column("cc_receviers"),
                      QL_FIELD(IsSync, "is_sync").Column("is_sync"),
                      QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBAlertEmail&, const DBAlertEmail&) = default;
};
static_assert(EveryColumnTravels<DBAlertEmail>());

}  // namespace quellith::v1

// Table alert_emails (collection "emails"): the alert e-mail settings of the
// networking, at most one row. The JSON of a row is also the wire form of
// the alert GET and sync routes, with the bookkeeping block under "ID",
// "CreatedAt", "UpdatedAt" and "DeletedAt". The receiver lists are JSON
// texts of text lists (v1::ConvertLists2String).
//
// The operations work on "the row": the first row by id, soft-deleted or
// not. A write onto a soft-deleted row revives it (its deletion time is
// cleared) rather than answering success while storing nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "util/db/conditions.h"
#include "util/db/model.h"
#include "util/result/result.h"

namespace quellith::database {

struct DBAlertEmail {
  using Self = DBAlertEmail;
  static constexpr std::string_view kTypeName = "DBAlertEmail";

  uint64_t ID = 0;
  std::optional<std::string> Server;
  std::optional<int> Port;
  std::optional<std::string> Sender;
  std::optional<std::string> EmailToken;   // the sender account's credential
  std::optional<std::string> Receviers;    // JSON list of addresses
  std::optional<std::string> CcReceviers;  // JSON list of addresses
  std::optional<bool> IsSync;              // has been through a sync between servers
  db::Model Model;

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

  std::string TableName() const { return "alert_emails"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row for good ("clear alert_email from database failed, %s").
  static Outcome ClearTable();

  // No row: inserts the record. Otherwise writes its set fields onto the row
  // (the record takes its id), reviving it when it was soft-deleted.
  Outcome CreateOrUpdate();
  // Adopts settings sent by another server; `merge` is true on the leader.
  // The record is marked synced. No row: inserts it. A soft-deleted row, or
  // merge false: writes the record's set fields onto the row (reviving it).
  // Merge true onto a synced row: the stored settings stay, their receiver
  // lists united with the incoming ones. Merge true onto a row not yet
  // synced: the incoming record is dropped and the row only marked synced.
  // A receiver list that is not a JSON list of texts fails the sync.
  Outcome Sync(bool merge);
  // Soft-deletes the row (one already deleted stays as it is), or with
  // force removes it for good. No row: success.
  static Outcome Delete(bool force);
  // The row, when it matches "is_sync" (a truth value) and "deleted_at" (only
  // a soft-deleted row); other keys are ignored. At most one row.
  static Result<std::vector<DBAlertEmail>> Get(const db::Conditions& conditions);
};

// The stored record with its receiver and copy lists united with the
// incoming ones: stored entries first, then incoming ones, each address
// once. A side whose list is absent gives the other side's text. Fails with
// the converter's error when a list text is not a JSON list of texts.
Result<DBAlertEmail> MegreTwoEmails(const DBAlertEmail& stored, const DBAlertEmail& incoming);

}  // namespace quellith::database

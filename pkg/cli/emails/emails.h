// The emails commands: the alert e-mail settings of the system (mail
// server and port, sender and its mail credential, receivers and copy
// receivers), stored from a YAML file or from flags, listed and deleted.
// The mail credential is never printed.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"
#include "pkg/cli/flags/flags.h"
#include "pkg/cli/password/password.h"
#include "util/result/result.h"

namespace quellith::cli::emails {

inline constexpr int kDefaultPort = 465;

// emails create and update.
struct CreateOptions {
  std::string config;
  std::string file_path;
  std::string server;  // empty: the default mail server, filled in by CreateFlags
  int port = kDefaultPort;
  std::string sender;
  PasswordInput password;
  std::vector<std::string> receviers;
  std::vector<std::string> cc;
};

// emails list and emails delete.
struct ConfigOptions {
  std::string config;
};

// What the handlers reach outside their flags; tests aim them elsewhere.
struct Environment {
  std::ostream* out = nullptr;    // nullptr: standard output
  std::optional<v1::Time> now{};  // the instant ages are taken at; none: the clock
  password::Terminal terminal;    // where a missing mail password is asked
};

// The flags of emails create and update (without --config); --server's
// default is the default mail server of the shared settings, which its help
// names.
std::vector<Flag> CreateFlags(CreateOptions& options);

// emails create / update (verb "create" or "update"); both post the same
// alert/emails/create-or-update with the configured token as bearer token.
// With --file-path: builds the client set, reads the one YAML file (a
// directory: "local data from yaml failed, data type failed."), decodes it
// as the settings ("parse data from yaml failed, <cause>") and sends them as
// they are; failures "<verb> alert email by yaml file failed, <cause>.",
// success "<verb> alert email by yaml file successfully.". Otherwise, from
// the flags, checked before the configuration is read: --sender, the mail
// password (flag, --password-stdin or terminal), --receviers; failures
// "<verb> alert email by command failed, <cause>.", success "<verb> alert
// email by command successfully.". No text holds the mail password.
Outcome CreateOrUpdateAlertEmails(const CreateOptions& options, std::string_view verb,
                                  const Environment& env = {});

// emails list: GET alert/emails?sync=true; "No resources found." for no
// data or no row; else the table Server, Port, Sender, Receviers, CC, Age,
// the lists as the JSON texts the row stores. Data that is not a JSON text
// of rows: "parse db emails format error, <cause>".
Outcome ListAlertEmails(const ConfigOptions& options, const Environment& env = {});

// emails delete: POST alert/emails/delete without body, then "delete alert
// emails success by cli command.".
Outcome DeleteAlertEmails(const ConfigOptions& options, const Environment& env = {});

// The settings row as the list shows it (its credential is not read).
struct EmailRow {
  using Self = EmailRow;
  static constexpr std::string_view kTypeName = "EmailRow";
  std::optional<std::string> Server;
  std::optional<int> Port;
  std::optional<std::string> Sender;
  std::optional<std::string> Receviers;    // JSON text of a list
  std::optional<std::string> CcReceviers;  // JSON text of a list
  std::optional<v1::Time> CreatedAt;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Server, "server"),
                      QL_FIELD(Port, "port"),
                      QL_FIELD(Sender, "sender"),
                      QL_FIELD(Receviers, "receviers"),
                      QL_FIELD(CcReceviers, "cc_receviers"),
                      QL_FIELD(CreatedAt, "CreatedAt")};
  }
};

// The list's table of the rows at `now` on `out`.
void printEmails(const std::vector<EmailRow>& rows, const v1::Time& now, std::ostream& out);

}  // namespace quellith::cli::emails

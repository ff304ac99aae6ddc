#include "pkg/cli/emails/emails.h"

#include <fmt/format.h>

#include <iostream>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/types.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/output/summary.h"
#include "pkg/cli/output/table.h"
#include "pkg/cli/output/yaml_input.h"
#include "pkg/clientset/listing.h"
#include "util/restful/client.h"

QL_JSON_INSTANTIATE(quellith::cli::emails::EmailRow);
QL_JSON_INSTANTIATE(std::vector<quellith::cli::emails::EmailRow>);

namespace quellith::cli::emails {

namespace {

constexpr const char* kNoEmails = "No resources found.";
constexpr const char* kReceviersExample = "--receviers=\"alice@example.com,bob@example.com\"";
constexpr const char* kCcExample = "--cc=\"carol@example.com,dave@example.com\"";

std::ostream& Out(const Environment& env) { return env.out != nullptr ? *env.out : std::cout; }

// Posts the settings with the client set of the home configuration.
Outcome Send(const homeconfig::HomeClientset& home, const v1::AlertEmail& mail) {
  // The body carries the mail account's password or token.
  auto sent = home.set.Resources("emails", home.token)
                  .WithCredentialBody()
                  .CreateOrUpdate(restful::JsonBody(mail));
  if (!sent) return std::unexpected(password::Redact(sent.error(), home.token));
  return {};
}

// createEmailsByFile: the client set first, then the file.
Outcome ByFile(const CreateOptions& options, std::string& credential) {
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  auto documents = output::LoadYamlData(options.file_path);
  if (!documents) return ErrorOf(documents);
  auto is_file = output::IsFilePath(options.file_path);
  if (!is_file) return ErrorOf(is_file);
  if (!*is_file || documents->size() != 1) {
    return std::unexpected(std::string("local data from yaml failed, data type failed."));
  }
  // getDatasFromYaml
  auto mail = output::ReadYamlRecord<v1::AlertEmail>(documents->front());
  if (!mail) return std::unexpected("parse data from yaml failed, " + mail.error());
  credential = mail->EmailToken;
  return Send(*home, *mail);
}

// createEmailsByCommand: every flag checked before the configuration is read.
Outcome ByCommand(const CreateOptions& options, const Environment& env, std::string& credential) {
  if (options.sender.empty()) {
    return std::unexpected(
        std::string("please input params --sender, which is sender's email "
                    "address."));
  }
  auto read = password::ReadPassword(options.password, password::Entry::kOnce, env.terminal);
  if (!read) return ErrorOf(read);
  credential = std::move(*read);
  if (credential.empty()) {
    return std::unexpected(
        std::string("please input params --password, which is sender's email password or token."));
  }
  if (options.receviers.empty()) {
    return std::unexpected(fmt::format(
        "please input params --receviers, which is receviers' emails, multiple receviers input "
        "format like: {}. ",
        kReceviersExample));
  }
  const v1::AlertEmail mail{.Sender = options.sender,
                            .EmailToken = credential,
                            .Receviers = options.receviers,
                            .CcReceviers = options.cc,
                            .Server = options.server,
                            .Port = options.port};
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  return Send(*home, mail);
}

}  // namespace

std::vector<Flag> CreateFlags(CreateOptions& o) {
  if (o.server.empty()) o.server = v1::DefaultMailServer();
  return {
      {"file-path", 'f',
       "the file path which create or alert emails resources, file format is yaml.", &o.file_path},
      {"server", 'S',
       fmt::format("[Option]emails server's address, default: the default mail server ({}).",
                   v1::DefaultMailServer()),
       &o.server},
      {"port", 'P', "[Option]emails server's port, default: stl port (465).", &o.port},
      {"sender", 's',
       "sender's email address, which can be a public or a business mail address, but it must "
       "belong to the emails server.",
       &o.sender},
      {"password", 'p', "sender's email password or token.", &o.password},
      {"receviers", 'r',
       fmt::format("receviers emails address,multiple receviers input format like: {}.",
                   kReceviersExample),
       &o.receviers},
      {"cc", 'C',
       fmt::format("[Option]cc emails address,multiple cc input format like: {}.", kCcExample),
       &o.cc},
  };
}

Outcome CreateOrUpdateAlertEmails(const CreateOptions& options, std::string_view verb,
                                  const Environment& env) {
  std::string credential;
  const bool by_file = !options.file_path.empty();
  Outcome outcome = by_file ? ByFile(options, credential) : ByCommand(options, env, credential);
  const std::string mode = by_file ? "by yaml file" : "by command";
  if (!outcome) {
    std::string text = fmt::format("{} alert email {} failed, {}.", verb, mode, outcome.error());
    return std::unexpected(password::Redact(std::move(text), credential));
  }
  Out(env) << verb << " alert email " << mode << " successfully.\n";
  return {};
}

void printEmails(const std::vector<EmailRow>& rows, const v1::Time& now, std::ostream& out) {
  output::TableWriter table;
  table.Cells({"Server", "Port", "Sender", "Receviers", "CC", "Age"});
  for (const auto& row : rows) {
    table.Cells({row.Server.value_or(""), row.Port ? std::to_string(*row.Port) : "",
                 row.Sender.value_or(""), row.Receviers.value_or(""), row.CcReceviers.value_or(""),
                 row.CreatedAt ? output::ConvertDetailedTimeAgo(*row.CreatedAt, now) : ""});
  }
  table.Flush(out);
}

Outcome ListAlertEmails(const ConfigOptions& options, const Environment& env) {
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  auto data = home->set.Resources("emails", home->token).Get({{"sync", "true"}});
  if (!data) return std::unexpected(password::Redact(data.error(), home->token));
  if (data->empty()) {
    Out(env) << kNoEmails << "\n";
    return {};
  }
  auto text = clientset::JsonText(*data);
  if (!text) return std::unexpected("parse db emails format error, " + text.error());
  auto rows = v1::FromJson<std::vector<EmailRow>>(*text);
  if (!rows) return std::unexpected("parse db emails format error, " + rows.error());
  if (rows->empty()) {
    Out(env) << kNoEmails << "\n";
    return {};
  }
  printEmails(*rows, env.now.value_or(v1::Time::Now()), Out(env));
  return {};
}

Outcome DeleteAlertEmails(const ConfigOptions& options, const Environment& env) {
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  auto deleted = home->set.Resources("emails", home->token).Delete(std::nullopt);
  if (!deleted) return std::unexpected(password::Redact(deleted.error(), home->token));
  Out(env) << "delete alert emails success by cli command.\n";
  return {};
}

}  // namespace quellith::cli::emails

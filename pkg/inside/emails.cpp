#include "pkg/inside/emails.h"

#include <vector>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"

namespace quellith::inside {
namespace {

constexpr int kDefaultMailPort = 465;

// The JSON text of a list; an absent list is the text null.
Result<std::string> ListText(const std::vector<std::string>* list) {
  if (list == nullptr) return std::string("null");
  return v1::ConvertLists2String(*list);
}

// A stored list text: the list, or none for the text null.
Result<std::optional<std::vector<std::string>>> ReadList(const std::string& text) {
  auto list = v1::ConvertString2Lists(text);
  if (!list) return ErrorOf(list);
  if (auto json = v1::CanonicalJson(text); json && *json == "null") {
    return std::optional<std::vector<std::string>>();
  }
  return std::optional<std::vector<std::string>>(std::move(*list));
}

}  // namespace

Result<database::DBAlertEmail> ConvertEmailToDBEmail(const v1::AlertEmail& mail, bool is_sync) {
  database::DBAlertEmail row;
  row.ID = 0;
  row.Server = mail.Server.empty() ? v1::DefaultMailServer() : mail.Server;
  row.Port = mail.Port != 0 ? mail.Port : kDefaultMailPort;
  row.Sender = mail.Sender;
  row.EmailToken = mail.EmailToken;
  auto receivers = ListText(mail.Receviers ? &*mail.Receviers : nullptr);
  if (!receivers) return ErrorOf(receivers);
  row.Receviers = std::move(*receivers);
  // The API record keeps no difference between an absent and an empty copy
  // list: both are stored as an absent list.
  auto cc = ListText(mail.CcReceviers.empty() ? nullptr : &mail.CcReceviers);
  if (!cc) return ErrorOf(cc);
  row.CcReceviers = std::move(*cc);
  row.IsSync = is_sync;
  return row;
}

Result<std::optional<database::DBAlertEmail>> ConvertEmailToDBEmail(const v1::AlertEmail* mail,
                                                                    bool is_sync) {
  if (mail == nullptr) return std::optional<database::DBAlertEmail>();
  auto row = ConvertEmailToDBEmail(*mail, is_sync);
  if (!row) return ErrorOf(row);
  return std::optional<database::DBAlertEmail>(std::move(*row));
}

Result<v1::AlertEmail> ConvertDBEmail2Email(const database::DBAlertEmail& row) {
  v1::AlertEmail mail;
  if (row.Server) mail.Server = *row.Server;
  if (row.Port) mail.Port = *row.Port;
  if (row.Sender) mail.Sender = *row.Sender;
  if (row.EmailToken) mail.EmailToken = *row.EmailToken;
  if (row.Receviers) {
    auto receivers = ReadList(*row.Receviers);
    if (!receivers) return ErrorOf(receivers);
    mail.Receviers = std::move(*receivers);
  }
  if (row.CcReceviers) {
    auto cc = ReadList(*row.CcReceviers);
    if (!cc) return ErrorOf(cc);
    if (*cc) mail.CcReceviers = std::move(**cc);
  }
  return mail;
}

Result<std::optional<v1::AlertEmail>> ConvertDBEmail2Email(const database::DBAlertEmail* row) {
  if (row == nullptr) return std::optional<v1::AlertEmail>();
  auto mail = ConvertDBEmail2Email(*row);
  if (!mail) return ErrorOf(mail);
  return std::optional<v1::AlertEmail>(std::move(*mail));
}

}  // namespace quellith::inside

#include "pkg/inside/emails.h"

#include <array>

#include "pkg/api/v1/settings.h"
#include "pkg/inside/convert/row_map.h"

namespace quellith::inside {
namespace {

constexpr int kDefaultMailPort = 465;

// Settings and their row: every field with a column of its JSON key is
// copied, the receiver and copy lists stored as JSON texts. Sender and
// credential are written even when empty; an absent receiver list and an
// empty copy list (the record cannot tell an absent copy list from an empty
// one) are written as null, which reads back as no list. The sync flag is the
// row's own.
struct AlertEmailRows {
  using Object = v1::AlertEmail;
  static constexpr convert::RowRule kRules[] = {
      {.row = "id", .flags = convert::kRowOnly},
      {.row = "sender", .flags = convert::kKeepEmpty},
      {.row = "email_token", .object = "token", .flags = convert::kKeepEmpty},
      {.row = "receviers", .flags = convert::kNullWhenEmpty},
      {.row = "cc_receviers", .object = "cc", .flags = convert::kNullWhenEmpty},
      {.row = "is_sync", .flags = convert::kRowOnly},
  };
  static constexpr std::array<std::string_view, 0> kNotStored{};
  static constexpr std::string_view kWriteError = "convert lists to string error, ";
};

}  // namespace

Result<database::DBAlertEmail> ConvertEmailToDBEmail(const v1::AlertEmail& mail, bool is_sync) {
  auto row = convert::ObjectToRow<AlertEmailRows, database::DBAlertEmail>(mail);
  if (!row) return row;
  if (!row->Server) row->Server = v1::DefaultMailServer();
  if (!row->Port) row->Port = kDefaultMailPort;
  row->IsSync = is_sync;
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
  if (auto read = convert::RowToObject<AlertEmailRows>(row, mail); !read) return ErrorOf(read);
  return mail;
}

Result<std::optional<v1::AlertEmail>> ConvertDBEmail2Email(const database::DBAlertEmail* row) {
  if (row == nullptr) return std::optional<v1::AlertEmail>();
  auto mail = ConvertDBEmail2Email(*row);
  if (!mail) return ErrorOf(mail);
  return std::optional<v1::AlertEmail>(std::move(*mail));
}

}  // namespace quellith::inside

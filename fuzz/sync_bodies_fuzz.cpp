// The sync bodies of every table: another server posts its rows (jobs,
// resource actions, alert e-mail settings, users, tokens, secrets, nodes,
// devices, tasks) or the networking's member sync, and this server reads
// them and converts each row to its record before storing. Input: one body,
// read as each table's. Checks that a body read is written, read back and
// written again to the same text, and that a row's record converts to a
// row and back, and stays the same record from then on.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/handler/networking/service.h"
#include "pkg/database/actions/actions.h"
#include "pkg/database/alert_emails/alert_emails.h"
#include "pkg/database/devices/devices.h"
#include "pkg/database/jobs/jobs.h"
#include "pkg/database/nodes/nodes.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "pkg/database/oauth_user/oauth_user.h"
#include "pkg/database/tasks/tasks.h"
#include "pkg/inside/actions.h"
#include "pkg/inside/devices.h"
#include "pkg/inside/emails.h"
#include "pkg/inside/jobs.h"
#include "pkg/inside/nodes.h"
#include "pkg/inside/tasks.h"
#include "pkg/inside/tokens.h"

using namespace quellith;

namespace {

// The body read as T, checked to be stable through its JSON form.
template <class T>
std::optional<T> Read(std::string_view body) {
  auto value = v1::FromJson<T>(body);
  if (!value) return std::nullopt;
  const std::string once = v1::ToJson(*value);
  auto back = v1::FromJson<T>(once);
  fuzz::Check(back.has_value(), "a written body reads back", once + "\n" + fuzz::ErrorOf(back));
  const std::string twice = v1::ToJson(*back);
  fuzz::Check(twice == once, "a body's text is stable", once + "\n" + twice);
  return std::move(*value);
}

// Converts each row to its record (to_record, which may fail). The record's
// row (to_row, where defaults are filled in) must convert back, and from
// then on the conversions are a fixed point: that record's row gives the
// same record again.
template <class Row, class ToRecord, class ToRow>
void Rows(std::string_view body, ToRecord to_record, ToRow to_row) {
  auto rows = Read<std::vector<Row>>(body);
  if (!rows) return;
  for (const Row& row : *rows) {
    auto record = to_record(row);
    if (!record) continue;
    const auto stored = to_row(*record);
    auto again = to_record(stored);
    fuzz::Check(again.has_value(), "a record's row converts back",
                v1::ToJson(stored) + "\n" + fuzz::ErrorOf(again));
    auto third = to_record(to_row(*again));
    fuzz::Check(third.has_value() && *third == *again, "a record is stable through its row",
                v1::ToJson(*again) + "\n" + (third ? v1::ToJson(*third) : third.error().text()));
  }
}

template <class T>
Result<T> Ok(T value) {
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Rows<database::DBJobInfo>(
      body, [](const auto& row) { return inside::ConvertDBJob2JobObject(row); },
      [](const v1::Job& job) {
        auto row = inside::ConvertJob2DBResource(job);
        fuzz::Check(row.has_value(), "a job read from a row converts back", fuzz::ErrorOf(row));
        return *row;
      });
  Rows<database::DBResourceAction>(
      body, [](const auto& row) { return Ok(inside::ConvertDBAction2Action(row)); },
      [](const v1::ResourceAction& action) {
        auto row = inside::ConvertAction2DBAction(action);
        fuzz::Check(row.has_value(), "a stored action's content converts back", fuzz::ErrorOf(row));
        return *row;
      });
  Rows<database::DBAlertEmail>(
      body, [](const auto& row) { return inside::ConvertDBEmail2Email(row); },
      [](const v1::AlertEmail& mail) {
        auto row = inside::ConvertEmailToDBEmail(mail, true);
        fuzz::Check(row.has_value(), "stored settings convert back", fuzz::ErrorOf(row));
        return *row;
      });
  Rows<database::DBNodeInfo>(
      body, [](const auto& row) { return inside::ConvertDBNode2NodeObject(row); },
      [](const v1::NodeResource& node) {
        auto row = inside::ConvertNode2DBNode(node);
        fuzz::Check(row.has_value(), "a node read from a row converts back", fuzz::ErrorOf(row));
        return *row;
      });
  Rows<database::DBDeviceInfo>(
      body, [](const auto& row) { return inside::ConvertDBDevice2Device({row}); },
      [](const std::vector<v1::Device>& devices) {
        std::vector<database::DBDeviceInfo> rows;
        for (const auto& device : devices) {
          auto row = inside::ConvertDevice2DBDevice(device);
          fuzz::Check(row.has_value(), "a device read from a row converts back",
                      fuzz::ErrorOf(row));
          rows.push_back(*row);
        }
        return rows.size() == 1 ? rows.front() : database::DBDeviceInfo{};
      });
  Rows<database::DBTask>(
      body, [](const auto& row) { return inside::ConvertDBTask2Task(row); },
      [](const v1::Task& task) {
        auto row = inside::ConvertTask2DBTask(task);
        fuzz::Check(row.has_value(), "a task read from a row converts back", fuzz::ErrorOf(row));
        return *row;
      });
  if (auto tokens = Read<std::vector<database::DBToken>>(body)) {
    for (const auto& row : *tokens) (void)v1::ToJson(inside::ConvertDBToken2Token(row));
  }
  (void)Read<std::vector<database::DBUser>>(body);
  (void)Read<std::vector<database::DBSecret>>(body);
  if (auto sync = Read<networkingapi::NetworkingSyncInfo>(body)) {
    for (const auto& member : sync->UpdateNodes) {
      (void)networkingapi::MemberKey(member.Node.NodeType, member.Node.IP);
    }
  }
  return 0;
}

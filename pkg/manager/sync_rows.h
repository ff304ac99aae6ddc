// The rows the leader synchronisation moves between API servers, with every
// key the sync routes send, so that a row read from one server and posted to
// another keeps all its fields. Users, tokens, secrets and alert settings
// carry the store's bookkeeping keys ("ID", "CreatedAt", "UpdatedAt",
// "DeletedAt"); device and task rows have none on the wire.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::manager::sync {

// The store's bookkeeping keys, written even when empty (as the routes do).
struct Bookkeeping {
  using Self = Bookkeeping;
  uint64_t ID = 0;
  v1::Time CreatedAt;
  v1::Time UpdatedAt;
  std::optional<v1::Time> DeletedAt;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "ID").Always(), QL_FIELD(CreatedAt, "CreatedAt").Always(),
                      QL_FIELD(UpdatedAt, "UpdatedAt").Always(),
                      QL_FIELD(DeletedAt, "DeletedAt").Always()};
  }
  friend bool operator==(const Bookkeeping&, const Bookkeeping&) = default;
};

struct DBDeviceInfo {
  using Self = DBDeviceInfo;
  static constexpr std::string_view kTypeName = "DBDeviceInfo";
  uint64_t ID = 0;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Uuid;
  std::optional<v1::DeviceType> Type;
  std::optional<std::string> Product;
  std::optional<std::string> Factory;
  std::optional<std::string> IP;  // the node that holds the device
  std::optional<std::string> DriverVersion;
  std::optional<std::string> Runtime;
  std::optional<std::string> RuntimeVersion;
  std::optional<std::string> Capacity;
  std::optional<std::string> Usage;
  std::optional<std::string> Available;
  std::optional<std::string> CoreUtil;
  std::optional<std::string> MemUtil;
  std::optional<v1::StateType> Status;
  std::optional<std::string> Reason;
  std::optional<std::string> Labels;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id"),
                      QL_FIELD(ResourceVersion, "resourceVersion"),
                      QL_FIELD(Uuid, "uuid"),
                      QL_FIELD(Type, "type"),
                      QL_FIELD(Product, "product"),
                      QL_FIELD(Factory, "factory"),
                      QL_FIELD(IP, "ip"),
                      QL_FIELD(DriverVersion, "driverVersion"),
                      QL_FIELD(Runtime, "runtime"),
                      QL_FIELD(RuntimeVersion, "runtimeVersion"),
                      QL_FIELD(Capacity, "capacity"),
                      QL_FIELD(Usage, "usage"),
                      QL_FIELD(Available, "available"),
                      QL_FIELD(CoreUtil, "coreUtil"),
                      QL_FIELD(MemUtil, "memUtil"),
                      QL_FIELD(Status, "status"),
                      QL_FIELD(Reason, "reason"),
                      QL_FIELD(Labels, "labels")};
  }
  friend bool operator==(const DBDeviceInfo&, const DBDeviceInfo&) = default;
};

struct DBTask {
  using Self = DBTask;
  static constexpr std::string_view kTypeName = "DBTask";
  uint64_t ID = 0;
  std::string Name;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Requests;
  std::optional<std::string> Restriction;
  std::optional<std::string> Tolerations;
  std::optional<v1::TaskStatusType> State;
  std::optional<std::string> Reason;
  std::optional<std::string> HostIp;  // the node that runs the task
  std::optional<std::string> JobName;
  std::optional<std::string> Owner;
  std::optional<std::string> Labels;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id"),
                      QL_FIELD(Name, "name"),
                      QL_FIELD(ResourceVersion, "resourceVersion"),
                      QL_FIELD(Requests, "requests"),
                      QL_FIELD(Restriction, "restriction"),
                      QL_FIELD(Tolerations, "tolerations"),
                      QL_FIELD(State, "state"),
                      QL_FIELD(Reason, "reason"),
                      QL_FIELD(HostIp, "hostIp"),
                      QL_FIELD(JobName, "jobName"),
                      QL_FIELD(Owner, "owner"),
                      QL_FIELD(Labels, "labels")};
  }
  friend bool operator==(const DBTask&, const DBTask&) = default;
};

struct DBSecret {
  using Self = DBSecret;
  static constexpr std::string_view kTypeName = "DBSecret";
  uint64_t ID = 0;
  std::string Secret;
  int64_t Version = 0;
  std::optional<int64_t> Count;
  Bookkeeping Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id"), QL_FIELD(Secret, "secret"), QL_FIELD(Version, "version"),
                      QL_FIELD(Count, "count"), QL_FIELD(Model, "").InlineJson().NoYaml()};
  }
  friend bool operator==(const DBSecret&, const DBSecret&) = default;
};

struct DBUser {
  using Self = DBUser;
  static constexpr std::string_view kTypeName = "DBUser";
  uint64_t ID = 0;
  std::string UserName;
  std::string PasswordHash;
  Bookkeeping Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id"), QL_FIELD(UserName, "userName"),
                      QL_FIELD(PasswordHash, "passwordHash"),
                      QL_FIELD(Model, "").InlineJson().NoYaml()};
  }
  friend bool operator==(const DBUser&, const DBUser&) = default;
};

struct DBToken {
  using Self = DBToken;
  static constexpr std::string_view kTypeName = "DBToken";
  uint64_t ID = 0;
  std::string Name;
  std::string UserName;
  int64_t Version = 0;
  std::string Token;
  std::string DurationTime;
  std::optional<v1::Time> ExpiredTime;
  Bookkeeping Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id"),
                      QL_FIELD(Name, "name"),
                      QL_FIELD(UserName, "userName"),
                      QL_FIELD(Version, "version"),
                      QL_FIELD(Token, "token"),
                      QL_FIELD(DurationTime, "durationTime"),
                      QL_FIELD(ExpiredTime, "expiredTime"),
                      QL_FIELD(Model, "").InlineJson().NoYaml()};
  }
  friend bool operator==(const DBToken&, const DBToken&) = default;
};

struct DBAlertEmail {
  using Self = DBAlertEmail;
  static constexpr std::string_view kTypeName = "DBAlertEmail";
  uint64_t ID = 0;
  std::optional<std::string> Server;
  std::optional<int> Port;
  std::optional<std::string> Sender;
  std::optional<std::string> EmailToken;   // the mail credential; must travel
  std::optional<std::string> Receviers;    // JSON list of addresses
  std::optional<std::string> CcReceviers;  // JSON list of addresses
  std::optional<bool> IsSync;
  Bookkeeping Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id"),
                      QL_FIELD(Server, "server"),
                      QL_FIELD(Port, "port"),
                      QL_FIELD(Sender, "sender"),
                      QL_FIELD(EmailToken, "email_token"),
                      QL_FIELD(Receviers, "receviers"),
                      QL_FIELD(CcReceviers, "cc_receviers"),
                      QL_FIELD(IsSync, "is_sync"),
                      QL_FIELD(Model, "").InlineJson().NoYaml()};
  }
  friend bool operator==(const DBAlertEmail&, const DBAlertEmail&) = default;
};

// The rows of one record type: nothing, or a list of that type's rows.
using Rows = std::variant<std::monostate, std::vector<v1::DBJobInfo>, std::vector<v1::DBNodeInfo>,
                          std::vector<DBTask>, std::vector<DBUser>, std::vector<DBAlertEmail>,
                          std::vector<DBToken>, std::vector<DBDeviceInfo>, std::vector<DBSecret>>;

// Record type name to its non-empty rows.
using NodeResources = std::map<std::string, Rows>;

// Number of rows held (0 for nothing).
size_t RowCount(const Rows& rows);

// The JSON list of the rows ("[]" for nothing), by the record codec.
std::string RowsJson(const Rows& rows);
// The rows as JSON lists of at most `max_rows` rows each (at least one), in
// their order; nothing gives one "[]".
std::vector<std::string> RowsJsonChunks(const Rows& rows, size_t max_rows);

// A digest of each row's JSON, in order: equal rows give equal digests.
std::vector<uint64_t> RowDigests(const Rows& rows);
// The rows at `indexes` (ascending), in order; none gives nothing.
Rows RowsAt(const Rows& rows, const std::vector<size_t>& indexes);

// Decodes `text` as a JSON list of the rows of `rsType` ("jobs", "nodes",
// "tasks", "users", "emails", "tokens", "devices" or "secrets"). "[]" and
// "null" give nothing; another type gives nothing. Fails with the decoder's
// error text.
Result<Rows> convertStringToStructObject(const std::string& rsType, const std::string& text);

}  // namespace quellith::manager::sync

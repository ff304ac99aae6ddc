// The API objects and value types shared by all programs, with their field
// lists (see fields.h), which fix their JSON and YAML forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/raw_json.h"

namespace quellith::v1 {

using Labels = std::map<std::string, std::string>;

using KindType = std::string;
using ResourceType = std::string;
using NodeType = std::string;
using ServerType = std::string;
using JobStateType = std::string;
using TaskStatusType = std::string;
using NodeStateType = std::string;
using StateType = std::string;
using StatusType = std::string;
using DeviceType = std::string;
using ActionType = int;

inline constexpr const char* kNodeTypeServer = "server";
inline constexpr const char* kNodeTypeEndSide = "end-side";

inline constexpr const char* kJobPending = "Pending";
inline constexpr const char* kJobRunning = "Running";
inline constexpr const char* kJobScheduleFailed = "ScheduleFailed";
inline constexpr const char* kJobDeleting = "Deleting";

inline constexpr ActionType kActionAdd = 0;
inline constexpr ActionType kActionDelete = 1;

// ---- object header

struct TypeMeta {
  using Self = TypeMeta;
  KindType Kind;
  static constexpr auto Fields() { return std::tuple{QL_FIELD(Kind, "kind")}; }
  friend bool operator==(const TypeMeta&, const TypeMeta&) = default;
};

struct ObjectMeta {
  using Self = ObjectMeta;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::string Name;
  int64_t ResourceVersion = 0;
  v1::Labels Labels;
  v1::Labels Taints;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Name, "name"), QL_FIELD(ResourceVersion, "resourceVersion"),
                      QL_FIELD(Labels, "labels"), QL_FIELD(Taints, "taints")};
  }
  friend bool operator==(const ObjectMeta&, const ObjectMeta&) = default;
};

struct Timestamp {
  using Self = Timestamp;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::optional<Time> CreatedTime;
  std::optional<Time> UpdatedTime;
  std::optional<Time> DeleteTime;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(CreatedTime, "createdTime"), QL_FIELD(UpdatedTime, "updatedTime"),
                      QL_FIELD(DeleteTime, "deleteTime")};
  }
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// ---- resource amounts

struct DeviceInfo {
  using Self = DeviceInfo;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  DeviceType Type;
  std::string Factory;
  std::optional<Quantity> Core;
  std::optional<Quantity> DeviceMemory;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Type, "type"), QL_FIELD(Factory, "factory"), QL_FIELD(Core, "core"),
                      QL_FIELD(DeviceMemory, "deviceMemory")};
  }
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct ResourceSets {
  using Self = ResourceSets;
  std::optional<Quantity> CPU;
  std::optional<Quantity> Memory;
  std::optional<Quantity> Storage;
  std::vector<DeviceInfo> Devices;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(CPU, "cpu"), QL_FIELD(Memory, "memory"),
                      QL_FIELD(Storage, "storage"), QL_FIELD(Devices, "devices")};
  }
  friend bool operator==(const ResourceSets&, const ResourceSets&) = default;
};

struct DeviceUtil {
  using Self = DeviceUtil;
  DeviceType Type;
  std::string Factory;
  std::string Uuid;
  int64_t CoreUtil = 0;
  int64_t MemUtil = 0;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Type, "type"), QL_FIELD(Factory, "factory"), QL_FIELD(Uuid, "uuid"),
                      QL_FIELD(CoreUtil, "coreUtil"), QL_FIELD(MemUtil, "memUtil")};
  }
  friend bool operator==(const DeviceUtil&, const DeviceUtil&) = default;
};

struct ResourcesUtil {
  using Self = ResourcesUtil;
  double CpuUtil = 0;
  double MemUtil = 0;
  std::vector<DeviceUtil> DevicesUtil;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(CpuUtil, "cpuUtil"), QL_FIELD(MemUtil, "memUtil"),
                      QL_FIELD(DevicesUtil, "devicesUtil")};
  }
  friend bool operator==(const ResourcesUtil&, const ResourcesUtil&) = default;
};

// ---- node

struct NodesResourceSpec {
  using Self = NodesResourceSpec;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::string IP;
  std::string NodeType;
  std::optional<ResourceSets> Reserved;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(IP, "ip"), QL_FIELD(NodeType, "nodeType"),
                      QL_FIELD(Reserved, "reserved")};
  }
  friend bool operator==(const NodesResourceSpec&, const NodesResourceSpec&) = default;
};

struct NodesResourceStatus {
  using Self = NodesResourceStatus;
  std::optional<ResourceSets> Capacity;
  std::optional<ResourceSets> Available;
  std::optional<ResourcesUtil> Utilization;
  NodeStateType State;
  std::vector<std::string> Models;
  std::string Reason;
  std::string Message;
  std::optional<v1::Timestamp> Timestamp;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Capacity, "capacity"),       QL_FIELD(Available, "available"),
                      QL_FIELD(Utilization, "utilization"), QL_FIELD(State, "state"),
                      QL_FIELD(Models, "models"),           QL_FIELD(Reason, "reason"),
                      QL_FIELD(Message, "message"),         QL_FIELD(Timestamp, "timestamp")};
  }
  friend bool operator==(const NodesResourceStatus&, const NodesResourceStatus&) = default;
};

// The name of a type as a template argument, so that each API object names
// itself once, where it is declared.
template <std::size_t N>
struct TypeNameText {
  char text[N]{};
  constexpr TypeNameText(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// An API object: kind at the top level, then metadata, spec and status.
// kTypeName is the object's name as error texts show it ("Job").
template <TypeNameText Name, class SpecT, class StatusT>
struct Object {
  using Self = Object;
  static constexpr std::string_view kTypeName = Name.view();
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  v1::TypeMeta TypeMeta;
  v1::ObjectMeta ObjectMeta;
  SpecT Spec;
  StatusT Status;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(TypeMeta, "").Inline(), QL_FIELD(ObjectMeta, "metadata"),
                      QL_FIELD(Spec, "spec"), QL_FIELD(Status, "status")};
  }
  friend bool operator==(const Object&, const Object&) = default;
};

template <class T>
inline constexpr bool kIsObject = false;
template <TypeNameText Name, class SpecT, class StatusT>
inline constexpr bool kIsObject<Object<Name, SpecT, StatusT>> = true;

using NodeResource = Object<"NodeResource", NodesResourceSpec, NodesResourceStatus>;

// ---- device

struct EmptySpec {
  static constexpr auto Fields() { return std::tuple<>{}; }
  friend bool operator==(const EmptySpec&, const EmptySpec&) = default;
};
using DeviceSpec = EmptySpec;
using TokenSpec = EmptySpec;
using NetworkingSpec = EmptySpec;

struct Vender {
  using Self = Vender;
  std::optional<std::string> Factory;
  std::optional<std::string> Product;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Factory, "factory"), QL_FIELD(Product, "product")};
  }
  friend bool operator==(const Vender&, const Vender&) = default;
};

struct Platform {
  using Self = Platform;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::optional<std::string> DriverVersion;
  std::optional<std::string> Runtime;
  std::optional<std::string> RuntimeVersion;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(DriverVersion, "driverVersion"), QL_FIELD(Runtime, "runtime"),
                      QL_FIELD(RuntimeVersion, "runtimeVersion")};
  }
  friend bool operator==(const Platform&, const Platform&) = default;
};

struct DeviceMemory {
  using Self = DeviceMemory;
  std::optional<std::string> Capacity;
  std::optional<std::string> Available;
  std::optional<std::string> Usage;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Capacity, "capacity"), QL_FIELD(Available, "available"),
                      QL_FIELD(Usage, "usage")};
  }
  friend bool operator==(const DeviceMemory&, const DeviceMemory&) = default;
};

struct DeviceUtilOut {
  using Self = DeviceUtilOut;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::optional<std::string> CoreUtil;
  std::optional<std::string> MemUtil;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(CoreUtil, "coreUtil"), QL_FIELD(MemUtil, "memUtil")};
  }
  friend bool operator==(const DeviceUtilOut&, const DeviceUtilOut&) = default;
};

struct DeviceStatus {
  using Self = DeviceStatus;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::optional<std::string> Uuid;
  std::optional<DeviceType> Type;
  std::optional<v1::Vender> Vender;
  std::optional<std::string> IP;
  std::optional<v1::Platform> Platform;
  std::optional<v1::DeviceMemory> DeviceMemory;
  std::optional<DeviceUtilOut> DeviceUtil;
  std::optional<StateType> State;
  std::optional<std::string> Reason;
  std::optional<v1::Timestamp> Timestamp;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Uuid, "uuid"),
                      QL_FIELD(Type, "type"),
                      QL_FIELD(Vender, "vender"),
                      QL_FIELD(IP, "ip"),
                      QL_FIELD(Platform, "platform"),
                      QL_FIELD(DeviceMemory, "deviceMemory"),
                      QL_FIELD(DeviceUtil, "deviceUtil"),
                      QL_FIELD(State, "status"),
                      QL_FIELD(Reason, "reason"),
                      QL_FIELD(Timestamp, "timestamp")};
  }
  friend bool operator==(const DeviceStatus&, const DeviceStatus&) = default;
};

using Device = Object<"Device", DeviceSpec, DeviceStatus>;

// ---- job and task

struct Restriction {
  using Self = Restriction;
  Labels Conditions;
  static constexpr auto Fields() { return std::tuple{QL_FIELD(Conditions, "conditions")}; }
  friend bool operator==(const Restriction&, const Restriction&) = default;
};

struct ScheduleInfo {
  using Self = ScheduleInfo;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::string TaskName;
  std::string IP;
  std::optional<ResourceSets> Resources;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(TaskName, "taskName"), QL_FIELD(IP, "ip"),
                      QL_FIELD(Resources, "resources")};
  }
  friend bool operator==(const ScheduleInfo&, const ScheduleInfo&) = default;
};

struct JobSpec {
  using Self = JobSpec;
  std::optional<ResourceSets> Requests;
  std::string Model;
  std::vector<Restriction> Restrictions;
  Labels Tolerations;
  Labels Affinity;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Requests, "requests"), QL_FIELD(Model, "model"),
                      QL_FIELD(Restrictions, "restrictions").Yaml("restriction"),
                      QL_FIELD(Tolerations, "tolerations"), QL_FIELD(Affinity, "affinity")};
  }
  friend bool operator==(const JobSpec&, const JobSpec&) = default;
};

struct JobStatus {
  using Self = JobStatus;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  JobStateType State;
  std::string Reason;
  std::vector<ScheduleInfo> ScheduleResult;
  std::optional<v1::Timestamp> Timestamp;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(State, "state"), QL_FIELD(Reason, "reason"),
                      QL_FIELD(ScheduleResult, "scheduleResult"), QL_FIELD(Timestamp, "timestamp")};
  }
  friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

using Job = Object<"Job", JobSpec, JobStatus>;

struct Owner {
  using Self = Owner;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::string JobName;
  int TaskNums = 0;
  std::vector<std::string> HostIps;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(JobName, "jobName"), QL_FIELD(TaskNums, "taskNums"),
                      QL_FIELD(HostIps, "hostIps")};
  }
  friend bool operator==(const Owner&, const Owner&) = default;
};

struct TaskSpec {
  using Self = TaskSpec;
  std::optional<ResourceSets> Requests;
  std::vector<Restriction> Restrictions;
  Labels Tolerations;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Requests, "requests"),
                      QL_FIELD(Restrictions, "restrictions").Yaml("restriction"),
                      QL_FIELD(Tolerations, "tolerations")};
  }
  friend bool operator==(const TaskSpec&, const TaskSpec&) = default;
};

struct TaskStatus {
  using Self = TaskStatus;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  TaskStatusType State;
  std::string Reason;
  std::string HostIp;
  std::optional<v1::Owner> Owner;
  std::optional<v1::Timestamp> Timestamp;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(State, "state"), QL_FIELD(Reason, "reason"),
                      QL_FIELD(HostIp, "hostIp"), QL_FIELD(Owner, "owner"),
                      QL_FIELD(Timestamp, "timestamp")};
  }
  friend bool operator==(const TaskStatus&, const TaskStatus&) = default;
};

using Task = Object<"Task", TaskSpec, TaskStatus>;

// ---- access

struct TokenStatus {
  using Self = TokenStatus;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::string UserName;
  std::string Token;
  std::string DurationTime;
  std::optional<Time> ExpiredTime;
  std::optional<v1::Timestamp> Timestamp;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(UserName, "userName"), QL_FIELD(Token, "token"),
                      QL_FIELD(DurationTime, "durationTime"), QL_FIELD(ExpiredTime, "expiredTime"),
                      QL_FIELD(Timestamp, "timestamp")};
  }
  friend bool operator==(const TokenStatus&, const TokenStatus&) = default;
};

using Token = Object<"Token", TokenSpec, TokenStatus>;

struct UserForm {
  using Self = UserForm;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  static constexpr std::string_view kTypeName = "UserForm";
  std::string UserName;
  std::string Password;
  std::string TokenExpiredTime;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(UserName, "userName").Always().Required().Length(1, 40),
                      QL_FIELD(Password, "password").Always().Required().Length(8, 40),
                      QL_FIELD(TokenExpiredTime, "tokenExpiredTime")};
  }
  friend bool operator==(const UserForm&, const UserForm&) = default;
};

struct UserInfo {
  using Self = UserInfo;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::string UserName;
  std::optional<v1::Timestamp> Timestamp;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(UserName, "userName"), QL_FIELD(Timestamp, "timestamp")};
  }
  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// ---- networking

struct NetworkingNode {
  using Self = NetworkingNode;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::string NodeIP;
  std::string NodeType;
  std::string HostName;
  std::string State;
  std::string Ready;
  std::string Resaon;
  std::string VerificationCode;
  std::optional<int> RelativeOrder;  // 0 is the leader
  std::optional<v1::Timestamp> Timestamp;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(NodeIP, "nodeIp"),
                      QL_FIELD(NodeType, "nodeType"),
                      QL_FIELD(HostName, "hostName"),
                      QL_FIELD(State, "state"),
                      QL_FIELD(Ready, "ready"),
                      QL_FIELD(Resaon, "reason"),
                      QL_FIELD(VerificationCode, "verificationCode"),
                      QL_FIELD(RelativeOrder, "relativeOrder"),
                      QL_FIELD(Timestamp, "timestamp")};
  }
  friend bool operator==(const NetworkingNode&, const NetworkingNode&) = default;
};

struct NetworkingStatus {
  using Self = NetworkingStatus;
  int Total = 0;
  std::optional<NetworkingNode> Leader;
  std::vector<NetworkingNode> Nodes;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Total, "total"), QL_FIELD(Leader, "leader"),
                      QL_FIELD(Nodes, "nodes")};
  }
  friend bool operator==(const NetworkingStatus&, const NetworkingStatus&) = default;
};

using Networking = Object<"Networking", NetworkingSpec, NetworkingStatus>;

// The address of a member.
struct Node {
  using Self = Node;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::string IP;
  v1::NodeType NodeType;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(IP, "ip").Always(), QL_FIELD(NodeType, "node_type").Always()};
  }
  friend bool operator==(const Node&, const Node&) = default;
};

// A member as the networking daemon and the API server exchange it.
struct NodeCommon {
  using Self = NodeCommon;
  v1::Node Node;
  std::string HostName;
  std::optional<StatusType> Status;
  std::string Ready;
  std::string Reason;
  std::string VerificationCode;
  std::optional<int64_t> LastVersion;
  std::optional<ActionType> LastAction;
  std::optional<std::string> User;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Node, "").InlineJson(),
                      QL_FIELD(HostName, "host_name").Always(),
                      QL_FIELD(Status, "status"),
                      QL_FIELD(Ready, "ready"),
                      QL_FIELD(Reason, "reason"),
                      QL_FIELD(VerificationCode, "verification_code"),
                      QL_FIELD(LastVersion, "last_version"),
                      QL_FIELD(LastAction, "last_action"),
                      QL_FIELD(User, "user")};
  }
  friend bool operator==(const NodeCommon&, const NodeCommon&) = default;
};

// ---- other records

struct ResourceAction {
  using Self = ResourceAction;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  std::string Action;  // "add", "set", "merge", "delete" or "update"
  std::string Kind;
  std::string Name;
  std::string FieldPath;
  RawJson Content;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Action, "action"), QL_FIELD(Kind, "kind"), QL_FIELD(Name, "name"),
                      QL_FIELD(FieldPath, "fieldPath"), QL_FIELD(Content, "content")};
  }
  friend bool operator==(const ResourceAction&, const ResourceAction&) = default;
};

struct AlertEmail {
  using Self = AlertEmail;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  static constexpr std::string_view kTypeName = "AlertEmail";
  std::string Sender;
  std::string EmailToken;  // the mail account's credential
  std::optional<std::vector<std::string>> Receviers;
  std::vector<std::string> CcReceviers;
  std::string Server;
  int Port = 0;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Sender, "sender").Always().Required(),
                      QL_FIELD(EmailToken, "token").Always().Required(),
                      QL_FIELD(Receviers, "receviers").Always().Required(),
                      QL_FIELD(CcReceviers, "cc"),
                      QL_FIELD(Server, "server"),
                      QL_FIELD(Port, "port")};
  }
  friend bool operator==(const AlertEmail&, const AlertEmail&) = default;
};

struct TritonNode {
  using Self = TritonNode;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  static constexpr std::string_view kTypeName = "TritonNode";
  std::string Application;
  std::string LocalIp;
  std::string RemoteIp;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Application, "application").Always().Required(),
                      QL_FIELD(LocalIp, "localIp").Always().Required(),
                      QL_FIELD(RemoteIp, "remoteIp").Always().Required()};
  }
  friend bool operator==(const TritonNode&, const TritonNode&) = default;
};

// The database section of the API server's configuration file.
struct Database {
  using Self = Database;
  std::string Host;
  int Port = 0;
  std::string User;
  std::string Password;
  std::string DbName;
  std::string Driver;  // "mysql" or "sqlite"; empty means "sqlite"
  std::string Directory;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Host, "host"),          QL_FIELD(Port, "port"),
                      QL_FIELD(User, "user"),          QL_FIELD(Password, "password").NoJson(),
                      QL_FIELD(DbName, "dbname"),      QL_FIELD(Driver, "driver"),
                      QL_FIELD(Directory, "directory")};
  }
  friend bool operator==(const Database&, const Database&) = default;
};

// A listing reply: the number of rows and the rows.
template <class Item>
struct ListResponse {
  using Self = ListResponse;
  static constexpr YamlKeys kYamlKeys = YamlKeys::kJsonKey;
  int Nums = 0;
  std::vector<Item> List;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Nums, "numbers").Always(), QL_FIELD(List, "list").Always()};
  }
  friend bool operator==(const ListResponse&, const ListResponse&) = default;
};

using ListNodesApiResponse = ListResponse<NodeResource>;
using ListDevicesApiResponse = ListResponse<Device>;
using ListJobsApiResponse = ListResponse<Job>;
using ListTasksApiResponse = ListResponse<Task>;

}  // namespace quellith::v1

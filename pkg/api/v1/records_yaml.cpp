// YAML codec instantiations for the records and value types of this package
// (the JSON ones are in records_json_*.cpp).
#include "pkg/api/v1/types.h"
#include "pkg/api/v1/yaml_codec.h"

namespace v1 = quellith::v1;

QL_YAML_INSTANTIATE(v1::TypeMeta);
QL_YAML_INSTANTIATE(v1::ObjectMeta);
QL_YAML_INSTANTIATE(v1::Timestamp);
QL_YAML_INSTANTIATE(v1::DeviceInfo);
QL_YAML_INSTANTIATE(v1::ResourceSets);
QL_YAML_INSTANTIATE(v1::ResourcesUtil);
QL_YAML_INSTANTIATE(v1::NodeResource);
QL_YAML_INSTANTIATE(v1::Device);
QL_YAML_INSTANTIATE(v1::Restriction);
QL_YAML_INSTANTIATE(v1::ScheduleInfo);
QL_YAML_INSTANTIATE(v1::Job);
QL_YAML_INSTANTIATE(v1::Owner);
QL_YAML_INSTANTIATE(v1::Task);
QL_YAML_INSTANTIATE(v1::Token);
QL_YAML_INSTANTIATE(v1::UserForm);
QL_YAML_INSTANTIATE(v1::UserInfo);
QL_YAML_INSTANTIATE(v1::NetworkingNode);
QL_YAML_INSTANTIATE(v1::Networking);
QL_YAML_INSTANTIATE(v1::Node);
QL_YAML_INSTANTIATE(v1::NodeCommon);
QL_YAML_INSTANTIATE(v1::ResourceAction);
QL_YAML_INSTANTIATE(v1::AlertEmail);
QL_YAML_INSTANTIATE(v1::TritonNode);
QL_YAML_INSTANTIATE(v1::Database);
QL_YAML_INSTANTIATE(v1::ListNodesApiResponse);
QL_YAML_INSTANTIATE(v1::ListDevicesApiResponse);
QL_YAML_INSTANTIATE(v1::ListJobsApiResponse);
QL_YAML_INSTANTIATE(v1::ListTasksApiResponse);
QL_YAML_INSTANTIATE(std::string);
QL_YAML_INSTANTIATE(v1::Labels);
QL_YAML_INSTANTIATE(std::optional<v1::Labels>);
QL_YAML_INSTANTIATE(std::vector<std::string>);
QL_YAML_INSTANTIATE(std::vector<v1::Node>);
QL_YAML_INSTANTIATE(std::vector<v1::Restriction>);
QL_YAML_INSTANTIATE(std::vector<v1::ScheduleInfo>);
QL_YAML_INSTANTIATE(std::vector<v1::NodeResource>);
QL_YAML_INSTANTIATE(std::vector<v1::Device>);
QL_YAML_INSTANTIATE(std::vector<v1::Job>);
QL_YAML_INSTANTIATE(std::vector<v1::Task>);
QL_YAML_INSTANTIATE(std::vector<v1::Token>);
QL_YAML_INSTANTIATE(std::vector<v1::UserInfo>);
QL_YAML_INSTANTIATE(std::vector<v1::ResourceAction>);
QL_YAML_INSTANTIATE(std::vector<v1::NodeCommon>);
QL_YAML_INSTANTIATE(std::vector<v1::TritonNode>);

// Codec instantiations for the records and value types of this package.
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/types.h"
#include "pkg/api/v1/yaml_codec.h"

namespace v1 = quellith::v1;

#define QL_CODECS(T)      \
  QL_JSON_INSTANTIATE(T); \
  QL_YAML_INSTANTIATE(T)

QL_CODECS(v1::TypeMeta);
QL_CODECS(v1::ObjectMeta);
QL_CODECS(v1::Timestamp);
QL_CODECS(v1::DeviceInfo);
QL_CODECS(v1::ResourceSets);
QL_CODECS(v1::ResourcesUtil);
QL_CODECS(v1::NodeResource);
QL_CODECS(v1::Device);
QL_CODECS(v1::Restriction);
QL_CODECS(v1::ScheduleInfo);
QL_CODECS(v1::Job);
QL_CODECS(v1::Owner);
QL_CODECS(v1::Task);
QL_CODECS(v1::Token);
QL_CODECS(v1::UserForm);
QL_CODECS(v1::UserInfo);
QL_CODECS(v1::NetworkingNode);
QL_CODECS(v1::Networking);
QL_CODECS(v1::Node);
QL_CODECS(v1::NodeCommon);
QL_CODECS(v1::ResourceAction);
QL_CODECS(v1::AlertEmail);
QL_CODECS(v1::TritonNode);
QL_CODECS(v1::Database);
QL_CODECS(v1::ListNodesApiResponse);
QL_CODECS(v1::ListDevicesApiResponse);
QL_CODECS(v1::ListJobsApiResponse);
QL_CODECS(v1::ListTasksApiResponse);

QL_CODECS(std::string);
QL_CODECS(v1::Labels);
QL_CODECS(std::optional<v1::Labels>);
QL_CODECS(std::vector<std::string>);
QL_CODECS(std::vector<v1::Node>);
QL_CODECS(std::vector<v1::Restriction>);
QL_CODECS(std::vector<v1::ScheduleInfo>);
QL_CODECS(std::vector<v1::NodeResource>);
QL_CODECS(std::vector<v1::Device>);
QL_CODECS(std::vector<v1::Job>);
QL_CODECS(std::vector<v1::Task>);
QL_CODECS(std::vector<v1::Token>);
QL_CODECS(std::vector<v1::UserInfo>);
QL_CODECS(std::vector<v1::ResourceAction>);
QL_CODECS(std::vector<v1::NodeCommon>);
QL_CODECS(std::vector<v1::TritonNode>);

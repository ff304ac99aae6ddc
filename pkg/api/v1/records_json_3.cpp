// JSON codec instantiations for the records and value types of this
// package, part 3 of 3. The work is spread over several files so that a
// build on several cores compiles them side by side; records_*.cpp together
// list every type once.
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/types.h"

namespace v1 = quellith::v1;

QL_JSON_INSTANTIATE(v1::Labels);
QL_JSON_INSTANTIATE(std::optional<v1::Labels>);
QL_JSON_INSTANTIATE(std::vector<std::string>);
QL_JSON_INSTANTIATE(std::vector<v1::Node>);
QL_JSON_INSTANTIATE(std::vector<v1::Restriction>);
QL_JSON_INSTANTIATE(std::vector<v1::ScheduleInfo>);
QL_JSON_INSTANTIATE(std::vector<v1::NodeResource>);
QL_JSON_INSTANTIATE(std::vector<v1::Device>);
QL_JSON_INSTANTIATE(std::vector<v1::Job>);
QL_JSON_INSTANTIATE(std::vector<v1::Task>);
QL_JSON_INSTANTIATE(std::vector<v1::Token>);
QL_JSON_INSTANTIATE(std::vector<v1::UserInfo>);
QL_JSON_INSTANTIATE(std::vector<v1::ResourceAction>);
QL_JSON_INSTANTIATE(std::vector<v1::NodeCommon>);
QL_JSON_INSTANTIATE(std::vector<v1::TritonNode>);

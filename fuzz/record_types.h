// The record families that travel as JSON or YAML, by name, so that one
// target covers the reader of each: an input's first line names the family.
#pragma once

#include <string_view>
#include <vector>

#include "pkg/api/v1/types.h"

namespace quellith::fuzz {

template <class T>
struct Family {
  using Type = T;
  std::string_view name;
};

// Calls fn(Family<T>{...}) for the family named `name`; false when there is
// none of that name.
template <class Fn>
bool WithFamily(std::string_view name, Fn&& fn) {
  bool found = false;
  auto one = [&](auto family) {
    if (!found && family.name == name) {
      found = true;
      fn(family);
    }
  };
  one(Family<v1::NodeResource>{"NodeResource"});
  one(Family<v1::Device>{"Device"});
  one(Family<v1::Job>{"Job"});
  one(Family<v1::Task>{"Task"});
  one(Family<v1::Token>{"Token"});
  one(Family<v1::Networking>{"Networking"});
  one(Family<v1::NetworkingNode>{"NetworkingNode"});
  one(Family<v1::NodeCommon>{"NodeCommon"});
  one(Family<v1::ResourceAction>{"ResourceAction"});
  one(Family<v1::AlertEmail>{"AlertEmail"});
  one(Family<v1::TritonNode>{"TritonNode"});
  one(Family<v1::UserForm>{"UserForm"});
  one(Family<v1::UserInfo>{"UserInfo"});
  one(Family<v1::Database>{"Database"});
  one(Family<v1::ListNodesApiResponse>{"ListNodesApiResponse"});
  one(Family<v1::ListDevicesApiResponse>{"ListDevicesApiResponse"});
  one(Family<v1::ListJobsApiResponse>{"ListJobsApiResponse"});
  one(Family<v1::ListTasksApiResponse>{"ListTasksApiResponse"});
  one(Family<std::vector<v1::NodeCommon>>{"[]NodeCommon"});
  one(Family<std::vector<v1::ResourceAction>>{"[]ResourceAction"});
  one(Family<std::vector<v1::Token>>{"[]Token"});
  one(Family<std::vector<v1::UserInfo>>{"[]UserInfo"});
  one(Family<std::vector<v1::TritonNode>>{"[]TritonNode"});
  one(Family<v1::Labels>{"Labels"});
  one(Family<v1::TypeMeta>{"TypeMeta"});
  one(Family<v1::ObjectMeta>{"ObjectMeta"});
  return found;
}

}  // namespace quellith::fuzz

// Round trip (encode, then decode) of a node with eight device classes and a
// job through the field-list codec, against the same documents built and read
// by hand with plain nlohmann-json.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"

namespace v1 = quellith::v1;

namespace {

v1::Quantity Q(const char* text) { return *v1::Quantity::Parse(text); }

v1::ResourceSets EightDeviceClasses() {
  v1::ResourceSets sets{Q("64"), Q("256Gi"), Q("2Ti"), {}};
  for (int i = 0; i < 8; ++i) {
    sets.Devices.push_back({"gpu" + std::to_string(i), "acme", Q("8"), Q("80Gi")});
  }
  return sets;
}

v1::NodeResource SampleNode() {
  v1::NodeResource node;
  node.TypeMeta.Kind = "Node";
  node.ObjectMeta.Name = "10.0.0.12";
  node.ObjectMeta.ResourceVersion = 1765880688123;
  node.ObjectMeta.Labels = {{"duzed-quellith.io/node-ip", "10.0.0.12"},
                            {"duzed-quellith.io/node-type", "server"},
                            {"duzed-quellith.io/host-name", "arm-07"}};
  node.Spec.IP = "10.0.0.12";
  node.Spec.NodeType = "server";
  node.Status.Capacity = EightDeviceClasses();
  node.Status.Available = EightDeviceClasses();
  node.Status.State = "Running";
  node.Status.Models = {"resnet50", "bert-base"};
  return node;
}

v1::Job SampleJob() {
  v1::Job job;
  job.TypeMeta.Kind = "Job";
  job.ObjectMeta.Name = "infer-7";
  job.Spec.Requests =
      v1::ResourceSets{Q("2"), Q("4Gi"), std::nullopt, {{"gpu0", "acme", Q("1"), Q("8Gi")}}};
  job.Spec.Model = "resnet50";
  job.Spec.Restrictions = {{{{"duzed-quellith.io/node-type", "server"}}}};
  job.Spec.Tolerations = {{"gpu", "true"}};
  job.Status.State = "Pending";
  return job;
}

// ---- baseline: the same documents by hand with nlohmann-json

using nlohmann::json;

json HandSets(const v1::ResourceSets& s) {
  json out = json::object();
  if (s.CPU) out["cpu"] = s.CPU->String();
  if (s.Memory) out["memory"] = s.Memory->String();
  if (s.Storage) out["storage"] = s.Storage->String();
  json devices = json::array();
  for (const auto& d : s.Devices) {
    json device = {{"type", d.Type}, {"factory", d.Factory}};
    if (d.Core) device["core"] = d.Core->String();
    if (d.DeviceMemory) device["deviceMemory"] = d.DeviceMemory->String();
    devices.push_back(std::move(device));
  }
  if (!devices.empty()) out["devices"] = std::move(devices);
  return out;
}

v1::ResourceSets ReadHandSets(const json& j) {
  v1::ResourceSets s;
  if (auto it = j.find("cpu"); it != j.end()) s.CPU = Q(it->get_ref<const std::string&>().c_str());
  if (auto it = j.find("memory"); it != j.end())
    s.Memory = Q(it->get_ref<const std::string&>().c_str());
  if (auto it = j.find("storage"); it != j.end())
    s.Storage = Q(it->get_ref<const std::string&>().c_str());
  if (auto it = j.find("devices"); it != j.end()) {
    for (const auto& d : *it) {
      s.Devices.push_back({d.at("type").get<std::string>(), d.at("factory").get<std::string>(),
                           Q(d.at("core").get_ref<const std::string&>().c_str()),
                           Q(d.at("deviceMemory").get_ref<const std::string&>().c_str())});
    }
  }
  return s;
}

std::string HandNode(const v1::NodeResource& n) {
  json doc = {{"kind", n.TypeMeta.Kind},
              {"metadata",
               {{"name", n.ObjectMeta.Name},
                {"resourceVersion", n.ObjectMeta.ResourceVersion},
                {"labels", n.ObjectMeta.Labels}}},
              {"spec", {{"ip", n.Spec.IP}, {"nodeType", n.Spec.NodeType}}},
              {"status",
               {{"capacity", HandSets(*n.Status.Capacity)},
                {"available", HandSets(*n.Status.Available)},
                {"state", n.Status.State},
                {"models", n.Status.Models}}}};
  return doc.dump();
}

v1::NodeResource ReadHandNode(const std::string& text) {
  json j = json::parse(text);
  v1::NodeResource n;
  n.TypeMeta.Kind = j.at("kind").get<std::string>();
  const json& meta = j.at("metadata");
  n.ObjectMeta.Name = meta.at("name").get<std::string>();
  n.ObjectMeta.ResourceVersion = meta.at("resourceVersion").get<int64_t>();
  n.ObjectMeta.Labels = meta.at("labels").get<v1::Labels>();
  n.Spec.IP = j.at("spec").at("ip").get<std::string>();
  n.Spec.NodeType = j.at("spec").at("nodeType").get<std::string>();
  const json& status = j.at("status");
  n.Status.Capacity = ReadHandSets(status.at("capacity"));
  n.Status.Available = ReadHandSets(status.at("available"));
  n.Status.State = status.at("state").get<std::string>();
  n.Status.Models = status.at("models").get<std::vector<std::string>>();
  return n;
}

std::string HandJob(const v1::Job& job) {
  json restrictions = json::array();
  for (const auto& r : job.Spec.Restrictions)
    restrictions.push_back({{"conditions", r.Conditions}});
  json doc = {{"kind", job.TypeMeta.Kind},
              {"metadata", {{"name", job.ObjectMeta.Name}}},
              {"spec",
               {{"requests", HandSets(*job.Spec.Requests)},
                {"model", job.Spec.Model},
                {"restrictions", restrictions},
                {"tolerations", job.Spec.Tolerations}}},
              {"status", {{"state", job.Status.State}}}};
  return doc.dump();
}

v1::Job ReadHandJob(const std::string& text) {
  json j = json::parse(text);
  v1::Job job;
  job.TypeMeta.Kind = j.at("kind").get<std::string>();
  job.ObjectMeta.Name = j.at("metadata").at("name").get<std::string>();
  const json& spec = j.at("spec");
  job.Spec.Requests = ReadHandSets(spec.at("requests"));
  job.Spec.Model = spec.at("model").get<std::string>();
  for (const auto& r : spec.at("restrictions")) {
    job.Spec.Restrictions.push_back({r.at("conditions").get<v1::Labels>()});
  }
  job.Spec.Tolerations = spec.at("tolerations").get<v1::Labels>();
  job.Status.State = j.at("status").at("state").get<std::string>();
  return job;
}

void BM_FieldListCodec_NodeAndJob(benchmark::State& state) {
  const auto node = SampleNode();
  const auto job = SampleJob();
  for (auto _ : state) {
    auto node_back = v1::FromJson<v1::NodeResource>(v1::ToJson(node));
    auto job_back = v1::FromJson<v1::Job>(v1::ToJson(job));
    benchmark::DoNotOptimize(node_back);
    benchmark::DoNotOptimize(job_back);
  }
}
BENCHMARK(BM_FieldListCodec_NodeAndJob);

void BM_PlainNlohmann_NodeAndJob(benchmark::State& state) {
  const auto node = SampleNode();
  const auto job = SampleJob();
  for (auto _ : state) {
    auto node_back = ReadHandNode(HandNode(node));
    auto job_back = ReadHandJob(HandJob(job));
    benchmark::DoNotOptimize(node_back);
    benchmark::DoNotOptimize(job_back);
  }
}
BENCHMARK(BM_PlainNlohmann_NodeAndJob);

}  // namespace

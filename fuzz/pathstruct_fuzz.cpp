// The path updater on real records. Input lines: the operation, the path,
// the kind of value ("none", "text", "list", "labels", "int", "bool", or a
// record family name that the rest of the input holds as JSON), then the
// value's text (list items and label pairs one per line, "k=v"). Checks that
// the same update on two copies gives the same record, and that the record
// stays writable and readable as JSON.
#include <any>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "util/pathstruct/pathstruct.h"

using namespace quellith;

namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto [one, rest] = fuzz::SplitFirstLine(text);
    lines.emplace_back(one);
    text = rest;
  }
  return lines;
}

std::any ValueOf(std::string_view kind, std::string_view text) {
  if (kind == "text") return std::string(text);
  if (kind == "list") return Lines(text);
  if (kind == "labels") {
    v1::Labels labels;
    for (const auto& line : Lines(text)) {
      const size_t eq = line.find('=');
      labels[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
    }
    return labels;
  }
  if (kind == "optlabels")
    return std::optional<v1::Labels>(std::any_cast<v1::Labels>(ValueOf("labels", text)));
  if (kind == "int") return static_cast<int64_t>(text.size() * 1000003 % 2048) - 1024;
  if (kind == "bool") return !text.empty();
  if (kind == "restriction") {
    auto r = v1::FromJson<v1::Restriction>(text);
    return r ? std::any(*r) : std::any();
  }
  if (kind == "restrictions") {
    auto r = v1::FromJson<std::vector<v1::Restriction>>(text);
    return r ? std::any(*r) : std::any();
  }
  if (kind == "resources") {
    auto r = v1::FromJson<v1::ResourceSets>(text);
    return r ? std::any(*r) : std::any();
  }
  if (kind == "metadata") {
    auto r = v1::FromJson<v1::ObjectMeta>(text);
    return r ? std::any(*r) : std::any();
  }
  return {};
}

template <class T>
void Update(std::string_view op, std::string_view path, const std::any& value) {
  T a{};
  a.ObjectMeta.Labels = {{"a", "1"}, {"b", "2"}};
  T b = a;
  auto ra = pathstruct::UpdateStructByPath(&a, path, value, std::string(op));
  auto rb = pathstruct::UpdateStructByPath(&b, path, value, std::string(op));
  fuzz::Check(ra.has_value() == rb.has_value() && a == b, "the update is deterministic",
              v1::ToJson(a) + "\n" + v1::ToJson(b));
  const std::string json = v1::ToJson(a);
  auto back = v1::FromJson<T>(json);
  fuzz::Check(back.has_value() && v1::ToJson(*back) == json, "the updated record round-trips",
              json + "\n" + fuzz::ErrorOf(back));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [op, rest1] = fuzz::SplitFirstLine({reinterpret_cast<const char*>(data), size});
  const auto [path, rest2] = fuzz::SplitFirstLine(rest1);
  const auto [kind, text] = fuzz::SplitFirstLine(rest2);
  const std::any value = ValueOf(kind, text);
  Update<v1::Job>(op, path, value);
  Update<v1::NodeResource>(op, path, value);
  Update<v1::Task>(op, path, value);
  return 0;
}

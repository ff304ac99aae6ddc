// The label patch. Input lines: the operation, the field path, then the
// action's content as JSON. Checks the outcome the patch promises for a
// successful patch of labels: "set" leaves exactly the content's pairs,
// "add"/"merge" put them in, "delete" removes the named keys.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "util/patch/patch.h"

using namespace quellith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [op, rest] = fuzz::SplitFirstLine({reinterpret_cast<const char*>(data), size});
  const auto [path, content_text] = fuzz::SplitFirstLine(rest);
  v1::RawJson content;
  if (!content_text.empty()) {
    auto canonical = v1::CanonicalJson(content_text);
    if (!canonical) return 0;  // content reaches the patch only as read JSON
    content.text = *canonical;
  }
  const v1::Labels before = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  v1::NodeResource node;
  node.ObjectMeta.Labels = before;
  node.ObjectMeta.Taints = before;
  auto patched = patch::PatchContentToObjectByPath(&node, path, content, std::string(op));
  if (!patched) return 0;
  const bool labels = path == "metadata.labels";
  const v1::Labels& changed = labels ? node.ObjectMeta.Labels : node.ObjectMeta.Taints;
  const v1::Labels& other = labels ? node.ObjectMeta.Taints : node.ObjectMeta.Labels;
  fuzz::Check(other == before, "only the named map changes", v1::ToJson(node));
  auto pairs = v1::FromJson<v1::Labels>(content.text);
  if (!pairs || content.text.empty() || content.text[0] != '{') return 0;
  if (op == "set") {
    fuzz::Check(changed == *pairs, "set leaves exactly the content's pairs", v1::ToJson(node));
  } else if (op == "add" || op == "merge") {
    for (const auto& [k, v] : *pairs) {
      auto it = changed.find(k);
      fuzz::Check(it != changed.end() && it->second == v, "add/merge puts every pair in",
                  v1::ToJson(node));
    }
  } else if (op == "delete") {
    for (const auto& [k, v] : *pairs) {
      fuzz::Check(!changed.contains(k), "delete removes every named key", v1::ToJson(node));
    }
  }
  return 0;
}

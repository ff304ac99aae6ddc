#include "util/patch/patch.h"

#include <gtest/gtest.h>

#include "pkg/api/v1/types.h"

namespace quellith::patch {
namespace {

v1::NodeResource Labelled() {
  v1::NodeResource node;
  node.ObjectMeta.Name = "n";
  node.ObjectMeta.Labels = {{"a", "1"}, {"b", "2"}};
  node.ObjectMeta.Taints = {{"t", "x"}};
  return node;
}

struct Case {
  std::string name;
  std::string path;
  std::string content;  // JSON; "" = no content
  std::string op;
  std::string error;  // "" = success
  v1::Labels labels;  // the labels (or taints) afterwards
};

TEST(PatchContentToObjectByPathTest, LabelsAndTaints) {
  const std::string delete_all = "delete object all key by path failed, ";
  const std::string content_type =
      " is not supported, only support string \"null\" or \"nil\" or \"all\", []string or "
      "map[string]string.";
  const v1::Labels untouched = {{"a", "1"}, {"b", "2"}};
  const std::vector<Case> cases = {
      {"all keys: no content", "metadata.labels", "", "delete", "", {}},
      {"all keys: null", "metadata.labels", "null", "delete", "", {}},
      {"all keys: text all", "metadata.labels", R"("all")", "delete", "", {}},
      {"all keys: text nil", "metadata.labels", R"("nil")", "delete", "", {}},
      {"all keys: text null", "metadata.labels", R"("null")", "delete", "", {}},
      {"all keys only by delete", "metadata.labels", R"("all")", "set",
       delete_all + "action operation must equal \"delete\".", untouched},
      {"other text", "metadata.labels", R"("a")", "delete",
       delete_all + "content value must equal \"nil\" or \"null\" or \"all\".", untouched},
      {"list of keys", "metadata.labels", R"(["a","zz"])", "delete", "", {{"b", "2"}}},
      {"list of any values",
       "metadata.labels",
       R"(["b",1,true,null,{"a":"1"}])",
       "delete",
       "",
       {{"a", "1"}}},
      {"list only by delete", "metadata.labels", R"(["a","b"])", "set",
       "delete object keys=[a b] by path failed, input params is slice, but operation=set is "
       "not delete.",
       untouched},
      {"map set replaces", "metadata.labels", R"({"a":"9"})", "set", "", {{"a", "9"}}},
      {"map add keeps others",
       "metadata.labels",
       R"({"a":"9","c":"3"})",
       "add",
       "",
       {{"a", "9"}, {"b", "2"}, {"c", "3"}}},
      {"map merge keeps others",
       "metadata.labels",
       R"({"c":"3"})",
       "merge",
       "",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"map delete removes keys whatever the values",
       "metadata.labels",
       R"({"a":"other"})",
       "delete",
       "",
       {{"b", "2"}}},
      {"map with a non-text value", "metadata.labels", R"({"a":1})", "set",
       "action's content type=map[string]interface {}" + content_type, untouched},
      {"number", "metadata.labels", "3", "set", "action's content type=float64" + content_type,
       untouched},
      {"truth value", "metadata.labels", "true", "delete",
       "action's content type=bool" + content_type, untouched},
      {"other path", "metadata.name", R"({"a":"1"})", "set",
       "action's field path error, only support metadata.labels.", untouched},
      {"path with extra dots", "metadata..labels", R"({"a":"1"})", "set",
       "action's field path error, only support metadata.labels.", untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v1::NodeResource node = Labelled();
    auto result = PatchContentToObjectByPath(&node, c.path, v1::RawJson{c.content}, c.op);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(node.ObjectMeta.Labels, c.labels);
    EXPECT_EQ(node.ObjectMeta.Taints, (v1::Labels{{"t", "x"}}));
    EXPECT_EQ(node.ObjectMeta.Name, "n");
  }
}

// Any caller may hand the patch content that no reader has bounded: deep
// nesting is refused with the content-type text, whatever the operation.
TEST(PatchContentToObjectByPathTest, NestingIsBounded) {
  auto nested = [](char open, char close, int depth) {
    return std::string(depth, open) + std::string(depth, close);
  };
  const std::string refused =
      "action's content type=nested deeper than 1000 levels is not supported, only support "
      "string \"null\" or \"nil\" or \"all\", []string or map[string]string.";
  for (int depth : {1001, 70'000, 1'000'000}) {
    SCOPED_TRACE(depth);
    for (const std::string& content :
         {nested('[', ']', depth), "[\"a\"," + nested('[', ']', depth - 1) + "]",
          R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}",
          // Unbalanced: the parse would fail anyway, but only after the depth.
          std::string(depth, '[')}) {
      for (const char* op : {"delete", "set"}) {
        v1::NodeResource node = Labelled();
        auto result =
            PatchContentToObjectByPath(&node, "metadata.labels", v1::RawJson{content}, op);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), refused);
        EXPECT_EQ(node.ObjectMeta.Labels, (v1::Labels{{"a", "1"}, {"b", "2"}}));
      }
    }
  }
  // The deepest list allowed is compared as any other item.
  v1::NodeResource node = Labelled();
  const std::string deepest = "[\"a\"," + nested('[', ']', 999) + "]";
  EXPECT_TRUE(PatchContentToObjectByPath(&node, "metadata.labels", v1::RawJson{deepest}, "delete"));
  EXPECT_EQ(node.ObjectMeta.Labels, (v1::Labels{{"b", "2"}}));
  auto set = PatchContentToObjectByPath(&node, "metadata.labels", v1::RawJson{deepest}, "set");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().substr(0, 26), "delete object keys=[a [[[[");
}

TEST(PatchContentToObjectByPathTest, TaintsBehaveAsLabels) {
  v1::NodeResource node = Labelled();
  ASSERT_TRUE(
      PatchContentToObjectByPath(&node, "metadata.taints", v1::RawJson{R"({"u":"y"})"}, "add"));
  EXPECT_EQ(node.ObjectMeta.Taints, (v1::Labels{{"t", "x"}, {"u", "y"}}));
  ASSERT_TRUE(PatchContentToObjectByPath(&node, "metadata.taints", v1::RawJson{}, "delete"));
  EXPECT_TRUE(node.ObjectMeta.Taints.empty());
  EXPECT_EQ(node.ObjectMeta.Labels, (v1::Labels{{"a", "1"}, {"b", "2"}}));
}

TEST(PatchContentToObjectByPathTest, UpdateFailuresAreWrapped) {
  v1::NodeResource* none = nullptr;
  EXPECT_EQ(PatchContentToObjectByPath(none, "metadata.labels", v1::RawJson{R"({"a":"1"})"}, "set")
                .error(),
            "set object field by path failed, v interface must be a non-null structure pointer");
  EXPECT_EQ(
      PatchContentToObjectByPath(none, "metadata.labels", v1::RawJson{"null"}, "delete").error(),
      "delete object all key by path failed, update struct by path failed, v interface "
      "must be a non-null structure pointer");
  // A record without metadata labels cannot be patched.
  v1::AlertEmail email;
  EXPECT_EQ(PatchContentToObjectByPath(&email, "metadata.labels", v1::RawJson{R"(["a"])"}, "delete")
                .error(),
            "delete object field by path failed, invalid field: metadata");
}

}  // namespace
}  // namespace quellith::patch

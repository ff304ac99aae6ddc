#include "util/pathstruct/pathstruct.h"

#include <gtest/gtest.h>

#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/types.h"
#include "util/result/echo.h"

namespace quellith::pathstruct_test {

struct Item {
  using Self = Item;
  std::string Name;
  int64_t Count = 0;
  std::vector<std::string> Tags;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Name, "name"), QL_FIELD(Count, "count"), QL_FIELD(Tags, "tags")};
  }
  friend bool operator==(const Item&, const Item&) = default;
};

struct SampleSpec {
  using Self = SampleSpec;
  std::vector<Item> Items;
  std::vector<int64_t> Numbers;
  std::map<std::string, Item> Plain;
  std::map<std::string, std::optional<Item>> ByName;
  std::optional<Item> Main;
  std::string Note;
  std::string Secret;
  static constexpr auto Fields() {
    return std::tuple{
        QL_FIELD(Items, "items"),           QL_FIELD(Numbers, "numbers"), QL_FIELD(Plain, "plain"),
        QL_FIELD(ByName, "byName"),         QL_FIELD(Main, "main"),       QL_FIELD(Note, "note"),
        QL_FIELD(Secret, "secret").NoJson()};
  }
  friend bool operator==(const SampleSpec&, const SampleSpec&) = default;
};

struct Sample {
  using Self = Sample;
  v1::TypeMeta TypeMeta;
  v1::ObjectMeta ObjectMeta;
  SampleSpec Spec;
  std::optional<SampleSpec> Status;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(TypeMeta, "").Inline(), QL_FIELD(ObjectMeta, "metadata"),
                      QL_FIELD(Spec, "spec"), QL_FIELD(Status, "status")};
  }
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace quellith::pathstruct_test

QL_JSON_INSTANTIATE(quellith::pathstruct_test::Sample);

namespace quellith::pathstruct {
namespace {

using pathstruct_test::Item;
using pathstruct_test::Sample;
using Strings = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;

constexpr const char* kEmpty = R"({"metadata":{},"spec":{}})";
constexpr const char* kLabelled = R"({"metadata":{"labels":{"a":"1","b":"2"}},"spec":{}})";
constexpr const char* kListed =
    R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"i1","tags":["y"]}],"numbers":[3],)"
    R"("plain":{"p":{"count":1}},"main":{"name":"m","count":1,"tags":["y"]}}})";

struct Case {
  std::string name;
  std::string before;  // the record's JSON
  std::string path;
  std::any value;
  std::string op;
  std::string error;  // "" for success
  std::string after;  // the record's JSON afterwards; "" = unchanged
};

void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = v1::FromJson<Sample>(c.before);
    ASSERT_TRUE(record) << record.error();
    auto result = UpdateStructByPath(&*record, c.path, c.value, c.op);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(v1::ToJson(*record), c.after.empty() ? c.before : c.after);
  }
}

TEST(UpdateStructByPathTest, Set) {
  RunCases({
      {"text field", kEmpty, "metadata.name", std::string("n1"), "set", "",
       R"({"metadata":{"name":"n1"},"spec":{}})"},
      {"const char value taken as text", kEmpty, "metadata.name", "n2", "set", "",
       R"({"metadata":{"name":"n2"},"spec":{}})"},
      {"dots around segments do nothing", kEmpty, ".metadata..name.", std::string("n3"), "set", "",
       R"({"metadata":{"name":"n3"},"spec":{}})"},
      {"integer field", kEmpty, "metadata.resourceVersion", int64_t{5}, "set", "",
       R"({"metadata":{"resourceVersion":5},"spec":{}})"},
      {"wrong integer type", kEmpty, "metadata.resourceVersion", 5, "set",
       "type mismatch: expected int64, got int", ""},
      {"no value", kEmpty, "metadata.name", std::any{}, "set",
       "type mismatch: expected string, got <nil>", ""},
      {"map replaced whole", kLabelled, "metadata.labels", StringMap{{"c", "3"}}, "set", "",
       R"({"metadata":{"labels":{"c":"3"}},"spec":{}})"},
      {"map of wrong type", kLabelled, "metadata.labels", Strings{"c"}, "set",
       "type mismatch: expected map[string]string, got []string", ""},
      {"list grows with empty elements", kEmpty, "spec.items[2].name", std::string("x"), "set", "",
       R"({"metadata":{},"spec":{"items":[{},{},{"name":"x"}]}})"},
      {"list element replaced", kListed, "spec.items[1]", Item{.Name = "z"}, "set", "",
       R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"z"}],"numbers":[3],)"
       R"("plain":{"p":{"count":1}},"main":{"name":"m","count":1,"tags":["y"]}}})"},
      {"absent optional record created", kEmpty, "spec.main.name", std::string("m"), "set", "",
       R"({"metadata":{},"spec":{"main":{"name":"m"}}})"},
      {"deep field of an absent optional", kEmpty, "status.main.tags", Strings{"a"}, "set", "",
       R"({"metadata":{},"spec":{},"status":{"main":{"tags":["a"]}}})"},
      {"optional field takes its value type", kEmpty, "spec.main", Item{.Count = 2}, "set", "",
       R"({"metadata":{},"spec":{"main":{"count":2}}})"},
      {"optional field takes the optional", kListed, "spec.main", std::optional<Item>{}, "set", "",
       R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"i1","tags":["y"]}],)"
       R"("numbers":[3],"plain":{"p":{"count":1}}}})"},
      {"map key holding dots", kEmpty, "spec.byName[k.x].name", std::string("v"), "set", "",
       R"({"metadata":{},"spec":{"byName":{"k.x":{"name":"v"}}}})"},
      {"map entry stored", kEmpty, "spec.plain[a]", Item{.Name = "v"}, "set", "",
       R"({"metadata":{},"spec":{"plain":{"a":{"name":"v"}}}})"},
      {"map entry walked and stored back", kListed, "spec.plain[p].name", std::string("q"), "set",
       "",
       R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"i1","tags":["y"]}],)"
       R"("numbers":[3],"plain":{"p":{"name":"q","count":1}},"main":{"name":"m","count":1,)"
       R"("tags":["y"]}}})"},
      {"text map entry", kLabelled, "metadata.labels[c]", std::string("3"), "set", "",
       R"({"metadata":{"labels":{"a":"1","b":"2","c":"3"}},"spec":{}})"},
      {"text map entry of wrong type", kLabelled, "metadata.labels[c]", 3, "set",
       "type mismatch: expected string, got int", ""},
      // A failing walk below a map entry leaves the map as it was, but an
      // optional entry is created before the walk.
      {"failed walk keeps plain map", kEmpty, "spec.plain[a].count", 1, "set",
       "type mismatch: expected int64, got int", ""},
      {"failed walk below optional entry", kEmpty, "spec.byName[a].count", 1, "set",
       "type mismatch: expected int64, got int", R"({"metadata":{},"spec":{"byName":{"a":{}}}})"},
      {"changes before a failure stay", kEmpty, "spec.main.count", std::string("1"), "set",
       "type mismatch: expected int64, got string", R"({"metadata":{},"spec":{"main":{}}})"},
      {"empty path", kListed, "", std::string("x"), "set", "", ""},
      {"only dots", kListed, "...", std::string("x"), "set", "", ""},
  });
}

TEST(UpdateStructByPathTest, WrongPathsAreRefused) {
  const std::string recover = "Recover from panic, which update struct field by path, error: ";
  RunCases({
      {"unknown field", kEmpty, "metadata.nope", std::string("x"), "set", "invalid field: nope",
       ""},
      {"unknown indexed field", kEmpty, "spec.nope[1]", std::string("x"), "set",
       "invalid field: nope", ""},
      {"index on a text field", kEmpty, "spec.note[1]", std::string("x"), "set",
       "invalid field: note[1]", ""},
      {"index without a name", kEmpty, "spec.[1]", std::string("x"), "set",
       "invalid field format: [1]", ""},
      {"inline records cannot be named", kEmpty, "kind", std::string("x"), "set",
       "invalid field: kind", ""},
      {"fields without JSON cannot be named", kEmpty, "spec.secret", std::string("x"), "set",
       "invalid field: secret", ""},
      {"list index not a number", kEmpty, "spec.items[x].name", std::string("x"), "set",
       "invalid slice index: x", ""},
      {"list index too far past the end", kEmpty, "spec.items[1025]", Item{}, "set",
       "index out of range", ""},
      {"huge list index", kEmpty, "spec.items[9223372036854775807]", Item{}, "set",
       "index out of range", ""},
      {"negative list index", kListed, "spec.items[-1].name", std::string("x"), "set",
       recover + "slice index out of range: -1", ""},
      {"field name inside a text", kEmpty, "metadata.name.x", std::string("x"), "set",
       recover + "field x looked up in a value of type string, which has no fields", ""},
      {"field name inside a map", kEmpty, "metadata.labels.x", std::string("x"), "set",
       recover + "field x looked up in a value of type map[string]string, which has no fields", ""},
      {"field name inside a list", kEmpty, "spec.items.x", std::string("x"), "set",
       recover + "field x looked up in a value of type []pathstruct_test.Item, which has no "
                 "fields",
       ""},
      {"field name inside a text map entry", kLabelled, "metadata.labels[a].x", std::string("x"),
       "set", recover + "field x looked up in a value of type string, which has no fields", ""},
  });
}

// Map keys that are not valid UTF-8 would each be written as U+FFFD and
// collapse into one another; they are refused, whichever way they come.
TEST(UpdateStructByPathTest, MapKeysOfInvalidUtf8AreRefused) {
  const std::string refused = "map key \"x\\xfe\" is not valid UTF-8 text, refused";
  RunCases({
      {"key in the path, set", kLabelled, "metadata.labels[x\xfe]", std::string("v"), "set",
       refused, ""},
      {"key in the path, add", kLabelled, "metadata.labels[x\xfe]", std::string("v"), "add",
       refused, ""},
      {"key in the path, deeper", kListed, "spec.plain[x\xfe].name", std::string("v"), "set",
       refused, ""},
      {"key in a set map", kLabelled, "metadata.labels", StringMap{{"ok", "1"}, {"x\xfe", "2"}},
       "set", refused, ""},
      {"key in a merged map", kLabelled, "metadata.labels", StringMap{{"x\xfe", "2"}}, "merge",
       refused, ""},
      {"key inside a set record", kEmpty, "metadata",
       v1::ObjectMeta{.Name = "n", .Labels = {{"x\xfe", "2"}}}, "set", refused, ""},
      {"key inside an added list element", kEmpty, "spec.items[0]",
       Item{.Name = "i", .Tags = {"\xfe"}}, "add", "",  // texts in lists are values, not keys
       R"({"metadata":{},"spec":{"items":[{"name":"i","tags":["\ufffd"]}]}})"},
      {"valid UTF-8 keys pass", kEmpty, "metadata.labels[z\xc3\xa9]", std::string("v"), "set", "",
       "{\"metadata\":{\"labels\":{\"z\xc3\xa9\":\"v\"}},\"spec\":{}}"},
      {"deleting such a key changes nothing", kLabelled, "metadata.labels[x\xfe]", std::any(),
       "delete", "", ""},
  });
  // Two keys that differ only in their invalid bytes stay apart: the second
  // is refused instead of overwriting the first.
  v1::Job job;
  ASSERT_FALSE(UpdateStructByPath(&job, "metadata.labels[a\xfe]", std::string("1"), "set"));
  ASSERT_FALSE(UpdateStructByPath(&job, "metadata.labels[a\xff]", std::string("2"), "set"));
  EXPECT_TRUE(job.ObjectMeta.Labels.empty());
}

// A posted path costs time in proportion to its length, whatever it holds;
// the refused segment is echoed at most 256 bytes long.
TEST(UpdateStructByPathTest, HostilePathsFailInLinearTime) {
  std::string open_brackets;
  for (int i = 0; i < 400'000; ++i) open_brackets += "a[";
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"spec.]" + open_brackets, "invalid field format: " + Echo("]" + open_brackets)},
      {"spec." + open_brackets + "\n]", "invalid field format: " + Echo(open_brackets + "\n]")},
      {"spec." + open_brackets, "invalid field: " + Echo(open_brackets)},
      {std::string(400'000, '.') + "spec.nope", "invalid field: nope"},
  };
  for (const auto& c : cases) {
    Sample record;
    auto updated = UpdateStructByPath(&record, c.path, std::string("x"), "set");
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error() == c.error) << updated.error().substr(0, 80);
  }
}

TEST(UpdateStructByPathTest, ListIndexBoundary) {
  Sample record;
  ASSERT_TRUE(UpdateStructByPath(&record, "spec.numbers[1024]", int64_t{7}, "set"));
  ASSERT_EQ(record.Spec.Numbers.size(), 1025u);
  EXPECT_EQ(record.Spec.Numbers.back(), 7);
  // 1024 past the current end is still allowed, 1025 is not.
  EXPECT_TRUE(UpdateStructByPath(&record, "spec.numbers[2049]", int64_t{8}, "set"));
  EXPECT_EQ(UpdateStructByPath(&record, "spec.numbers[3075]", int64_t{9}, "set").error(),
            "index out of range");
  EXPECT_EQ(record.Spec.Numbers.size(), 2050u);
}

TEST(UpdateStructByPathTest, Add) {
  RunCases({
      {"list index ignored", kListed, "spec.items[99]", Item{.Name = "n"}, "add", "",
       R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"i1","tags":["y"]},{"name":"n"}],)"
       R"("numbers":[3],"plain":{"p":{"count":1}},"main":{"name":"m","count":1,"tags":["y"]}}})"},
      {"later segments ignored", kEmpty, "spec.numbers[0].x.y", int64_t{4}, "add", "",
       R"({"metadata":{},"spec":{"numbers":[4]}})"},
      {"list element of wrong type", kEmpty, "spec.numbers[0]", 4, "add",
       "slice type mismatch: expected slice elem type int64\uFF0Cgot value type int", ""},
      {"list index still parsed", kEmpty, "spec.numbers[x]", int64_t{4}, "add",
       "invalid slice index: x", ""},
      {"map entry", kLabelled, "metadata.labels[c]", std::string("3"), "add", "",
       R"({"metadata":{"labels":{"a":"1","b":"2","c":"3"}},"spec":{}})"},
      {"map entry replaced", kLabelled, "metadata.labels[a]", std::string("9"), "add", "",
       R"({"metadata":{"labels":{"a":"9","b":"2"}},"spec":{}})"},
      {"map entry of wrong type", kLabelled, "metadata.labels[c]", 3, "add",
       "type mismatch: expected map key type string, value type string\uFF0Cgot key type "
       "string, value type int",
       ""},
      {"field merges a map", kLabelled, "metadata.labels", StringMap{{"a", "7"}, {"c", "3"}}, "add",
       "", R"({"metadata":{"labels":{"a":"7","b":"2","c":"3"}},"spec":{}})"},
  });
}

TEST(UpdateStructByPathTest, Merge) {
  RunCases({
      {"list gains missing elements once", kListed, "spec.numbers",
       std::vector<int64_t>{1, 2, 2, 3}, "merge", "",
       R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"i1","tags":["y"]}],)"
       R"("numbers":[3,1,2],"plain":{"p":{"count":1}},"main":{"name":"m","count":1,)"
       R"("tags":["y"]}}})"},
      {"map entries override", kLabelled, "metadata.labels", StringMap{{"a", "9"}, {"c", "3"}},
       "merge", "", R"({"metadata":{"labels":{"a":"9","b":"2","c":"3"}},"spec":{}})"},
      {"record: non-empty fields win, lists append", kListed, "spec.main",
       Item{.Count = 4, .Tags = {"x", "y"}}, "merge", "",
       R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"i1","tags":["y"]}],)"
       R"("numbers":[3],"plain":{"p":{"count":1}},"main":{"name":"m","count":4,)"
       R"("tags":["y","x"]}}})"},
      {"into an absent optional record", kEmpty, "spec.main", Item{.Name = "m"}, "merge", "",
       R"({"metadata":{},"spec":{"main":{"name":"m"}}})"},
      {"list element", kListed, "spec.items[1]", Item{.Tags = {"z"}}, "merge", "",
       R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"i1","tags":["y","z"]}],)"
       R"("numbers":[3],"plain":{"p":{"count":1}},"main":{"name":"m","count":1,"tags":["y"]}}})"},
      {"map entry", kListed, "spec.plain[p]", Item{.Name = "q"}, "merge", "",
       R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"i1","tags":["y"]}],)"
       R"("numbers":[3],"plain":{"p":{"name":"q","count":1}},"main":{"name":"m","count":1,)"
       R"("tags":["y"]}}})"},
      {"text refuses", kEmpty, "metadata.name", std::string("x"), "merge",
       "merge failed, only records, maps and lists merge, not string", ""},
      {"text map entry refuses", kLabelled, "metadata.labels[a]", std::string("x"), "merge",
       "merge failed, only records, maps and lists merge, not string", ""},
      {"value of another type", kLabelled, "metadata.labels", Strings{"a"}, "merge",
       "merge failed, value of type []string cannot merge into map[string]string", ""},
  });
}

TEST(UpdateStructByPathTest, Delete) {
  RunCases({
      {"no value empties the field", kLabelled, "metadata.labels", std::any{}, "delete", "",
       R"({"metadata":{},"spec":{}})"},
      {"no value resets an optional", kListed, "spec.main", std::any{}, "delete", "",
       R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"i1","tags":["y"]}],)"
       R"("numbers":[3],"plain":{"p":{"count":1}}}})"},
      {"one key", kLabelled, "metadata.labels", std::string("a"), "delete", "",
       R"({"metadata":{"labels":{"b":"2"}},"spec":{}})"},
      {"keys, absent ones ignored", kLabelled, "metadata.labels", Strings{"a", "zz"}, "delete", "",
       R"({"metadata":{"labels":{"b":"2"}},"spec":{}})"},
      {"keys of any type", kLabelled, "metadata.labels",
       std::vector<std::any>{std::string("b"), 1.0, std::any{}}, "delete", "",
       R"({"metadata":{"labels":{"a":"1"}},"spec":{}})"},
      {"list elements", kListed, "spec.numbers", std::vector<int64_t>{3, 4}, "delete", "",
       R"({"metadata":{},"spec":{"items":[{"name":"i0"},{"name":"i1","tags":["y"]}],)"
       R"("plain":{"p":{"count":1}},"main":{"name":"m","count":1,"tags":["y"]}}})"},
      {"list element by index", kListed, "spec.items[0]", std::any{}, "delete", "",
       R"({"metadata":{},"spec":{"items":[{"name":"i1","tags":["y"]}],"numbers":[3],)"
       R"("plain":{"p":{"count":1}},"main":{"name":"m","count":1,"tags":["y"]}}})"},
      {"list index past the end", kListed, "spec.items[2]", std::any{}, "delete",
       "index out of range, cannot delete", ""},
      {"map entry by key", kLabelled, "metadata.labels[a]", std::string("ignored"), "delete", "",
       R"({"metadata":{"labels":{"b":"2"}},"spec":{}})"},
      {"items on a text field change nothing", kEmpty, "spec.note", std::string("x"), "delete", "",
       ""},
      {"integer value", kLabelled, "metadata.labels", 5, "delete",
       "delete value type error=int, please input string or slice type.", ""},
      {"map value", kLabelled, "metadata.labels", StringMap{{"a", "1"}}, "delete",
       "delete value type error=map, please input string or slice type.", ""},
      {"truth value", kLabelled, "metadata.labels", true, "delete",
       "delete value type error=bool, please input string or slice type.", ""},
  });
}

TEST(UpdateStructByPathTest, OtherOperationsWalkButChangeNothing) {
  RunCases({
      {"optional prepared on the way", kEmpty, "spec.main.name", std::string("x"), "update", "",
       R"({"metadata":{},"spec":{"main":{}}})"},
      {"list grown on the way", kEmpty, "spec.items[1]", Item{.Name = "x"}, "bogus", "",
       R"({"metadata":{},"spec":{"items":[{},{}]}})"},
  });
}

TEST(UpdateStructByPathTest, NullRecordIsRefused) {
  Sample* none = nullptr;
  EXPECT_EQ(UpdateStructByPath(none, "metadata.name", std::string("x"), "set").error(),
            "v interface must be a non-null structure pointer");
}

TEST(UpdateStructByPathTest, WalksTheApiRecords) {
  v1::Job job;
  ASSERT_TRUE(
      UpdateStructByPath(&job, "spec.restrictions[0].conditions[zone]", std::string("a"), "set"));
  ASSERT_TRUE(
      UpdateStructByPath(&job, "spec.requests.devices[0].factory", std::string("f"), "set"));
  EXPECT_EQ(v1::ToJson(job), R"({"metadata":{},"spec":{"requests":{"devices":[{"factory":"f"}]},)"
                             R"("restrictions":[{"conditions":{"zone":"a"}}]},"status":{}})");

  v1::AlertEmail email;
  ASSERT_TRUE(UpdateStructByPath(&email, "receviers[1]", std::string("b@x"), "set"));
  ASSERT_TRUE(UpdateStructByPath(&email, "receviers", Strings{"b@x", "c@x"}, "merge"));
  EXPECT_EQ(email.Receviers, (Strings{"", "b@x", "c@x"}));

  v1::NodeResource node;
  auto failed = UpdateStructByPath(&node, "status.capacity.cpu", std::string("1"), "set");
  EXPECT_EQ(failed.error(), "type mismatch: expected *v1.Quantity, got string");
}

}  // namespace
}  // namespace quellith::pathstruct

namespace quellith::pathstruct::detail {
namespace {

TEST(SliceAppenderDedupDeleterTest, AppendsMissingThenDropsDeleteItems) {
  std::vector<std::string> list = {"a", "b"};
  sliceAppenderDedupDeleter{}(list, {"c", "a", "c"});
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
  sliceAppenderDedupDeleter{{std::string("a"), 1}}(list, {"d"});
  EXPECT_EQ(list, (std::vector<std::string>{"b", "c", "d"}));
}

}  // namespace
}  // namespace quellith::pathstruct::detail

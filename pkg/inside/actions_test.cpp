// Resource actions to rows and back: how each kind of content is stored and
// read again.
#include "pkg/inside/actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"

namespace quellith::inside {
namespace {

using ::testing::StartsWith;

v1::ResourceAction Action(std::string content) {
  v1::ResourceAction action;
  action.Action = "add";
  action.Kind = "Node";
  action.Name = "10.0.0.1";
  action.FieldPath = "metadata.labels";
  action.Content.text = std::move(content);
  return action;
}

TEST(ActionConvertTest, ContentIsStoredAsTextOrJsonAndReadBack) {
  struct Case {
    const char* what;
    const char* content;                // the action's content (JSON)
    std::optional<std::string> stored;  // the row's content text
    const char* read;                   // the content read back (JSON)
  };
  const std::vector<Case> cases = {
      {"none", "", std::nullopt, ""},
      {"null", "null", std::nullopt, ""},
      {"a text is stored as itself", R"("zone")", "zone", R"("zone")"},
      {"an empty text", R"("")", "", R"("")"},
      {"a text with escapes", R"("a \"b\" <c>")", R"(a "b" <c>)", R"("a \"b\" \u003cc\u003e")"},
      {"an object", R"({"zone":"a","gpu":"yes"})", R"({"gpu":"yes","zone":"a"})",
       R"({"gpu":"yes","zone":"a"})"},
      {"a list", R"(["zone","gpu"])", R"(["zone","gpu"])", R"(["zone","gpu"])"},
      {"a number", "5", "5", "5"},
      {"a truth value", "true", "true", "true"},
      // The stored text does not say it was a text; it reads back as JSON.
      {"a text that reads as JSON", R"("5")", "5", "5"},
      {"the text null", R"("null")", "null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto row = ConvertAction2DBAction(Action(c.content));
    ASSERT_TRUE(row.has_value()) << row.error();
    EXPECT_EQ(row->Content, c.stored);
    EXPECT_EQ(row->Action, "add");
    EXPECT_EQ(row->Kind, "Node");
    EXPECT_EQ(row->Name, "10.0.0.1");
    EXPECT_EQ(row->FieldPath, "metadata.labels");
    EXPECT_FALSE(row->Synced);
    EXPECT_FALSE(row->ResourceVersion.has_value());

    const v1::ResourceAction back = ConvertDBAction2Action(*row);
    EXPECT_EQ(back.Content.text, c.read);
    EXPECT_EQ(back.FieldPath, "metadata.labels");
  }
}

TEST(ActionConvertTest, RowTextsAndRefusedContent) {
  v1::ResourceAction empty;
  auto row = ConvertAction2DBAction(empty);
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ(v1::ToJson(*row), R"({"action":"","kind":"","name":"","fieldPath":""})");
  EXPECT_EQ(ConvertDBAction2Action(database::DBResourceAction{}), v1::ResourceAction{});

  auto labels = ConvertAction2DBAction(Action(R"({"zone":"\u003ca\u003e"})"));
  ASSERT_TRUE(labels.has_value()) << labels.error();
  EXPECT_EQ(v1::ToJson(*labels),
            R"({"action":"add","kind":"Node","name":"10.0.0.1","fieldPath":"metadata.labels",)"
            R"("content":"{\"zone\":\"\\u003ca\\u003e\"}"})");

  // Content built in code that is no JSON is refused, not stored.
  for (const char* content : {"{", R"("unterminated)", "zone"}) {
    SCOPED_TRACE(content);
    auto refused = ConvertAction2DBAction(Action(content));
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), StartsWith("convert action content to string error, "));
  }
}

}  // namespace
}  // namespace quellith::inside

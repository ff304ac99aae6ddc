#include "pkg/inside/kinds.h"

#include <gtest/gtest.h>

namespace quellith::inside {
namespace {

TEST(KindsTest, KindNamesMapOntoInternalKinds) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"Job", "Job"},
      {"job", "Job"},
      {"Jobs", "Job"},
      {"jobs", "Job"},
      {"Node", "Node"},
      {"nodes", "Node"},
      {"Task", "Task"},
      {"tasks", "Task"},
      {"Action", "Action"},
      {"actions", "Action"},
      {"device", "Device"},
      {"Devices", "Device"},
      {"Networking", "Networking"},
      {"networkings", "Networking"},
  };
  for (const auto& [kind, internal] : accepted) {
    SCOPED_TRACE(kind);
    auto got = ConvertKind2InternalKind(kind);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, internal);
  }
  for (const char* kind : {"JOB", "jOb", "JOBS", "JobS", "nodes ", " node", "Jobss", "job s", "",
                           "s", "Token", "tokens", "users", "Networkingss"}) {
    SCOPED_TRACE(kind);
    auto got = ConvertKind2InternalKind(kind);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Unsupport internal KindType.");
  }
}

TEST(KindsTest, ActionWordsMapOntoUpdateOperations) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"add", "add"}, {"set", "set"}, {"merge", "merge"}, {"delete", "delete"}, {"update", "set"}};
  for (const auto& [word, op] : accepted) {
    auto got = ConvertAction2InternalOperation(word);
    ASSERT_TRUE(got.has_value()) << word;
    EXPECT_EQ(*got, op);
  }
  for (const char* word : {"Add", "UPDATE", "remove", "", "set "}) {
    SCOPED_TRACE(word);
    auto got = ConvertAction2InternalOperation(word);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Unsupport action.");
  }
}

}  // namespace
}  // namespace quellith::inside

// The parser built from a tree: list flags, the --config default, and how a
// handler's result ends the run. Test trees stand in for the real one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "cmd/qlctl/app/command.h"
#include "pkg/cli/homeconfig/locations.h"
#include "pkg/cli/homeconfig/testing/home_fixture.h"

namespace quellith::qlctl_app {
namespace {

using cli::homeconfig::testing::ScopedEnv;
using ::testing::HasSubstr;

struct TreeRan {
  int status = 0;
  std::string out;
  std::string err;
};

template <class Command>
std::vector<std::string> NamesOfCommand(const Command& command) {
  std::vector<std::string> names{command.name};
  for (const auto& alias : command.aliases) {
    if (alias != command.name) names.push_back(alias);  // "create" may alias itself
  }
  return names;
}

TreeRan RunTree(const std::vector<Group>& tree, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = Run(tree, args, out, err);
  return {status, out.str(), err.str()};
}

TEST(QlctlListFlags, EntriesOfRepeatedFlagsAddUp) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {{"g", "l"}, {}},
      {{"g", "l", "-n", "a,b", "--names", "c", "--names=d"}, {"a", "b", "c", "d"}},
      {{"g", "l", "--names", R"("a,b",c)", "-n", R"("x ""y""")"}, {"a,b", "c", R"(x "y")"}},
      {{"g", "l", "-n", "a", "extra"}, {"a"}},
      {{"g", "l", "-n=a,b", "-n", "=c"}, {"a", "b", "=c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    bool ran = false;
    std::vector<Group> tree = {
        {"g", {}, "a group", {{"l", {}, "a leaf", nullptr, {{"names", 'n', "names", &names}}, [&] {
                                 ran = true;
                                 return Outcome{};
                               }}}}};
    const TreeRan result = RunTree(tree, c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ran);
    EXPECT_EQ(names, c.entries) << c.args.back();
  }
}

TEST(QlctlListFlags, UnterminatedQuoteIsAParseError) {
  std::vector<std::string> names;
  bool ran = false;
  std::vector<Group> tree = {
      {"g", {}, "a group", {{"l", {}, "a leaf", nullptr, {{"names", 'n', "names", &names}}, [&] {
                               ran = true;
                               return Outcome{};
                             }}}}};
  const TreeRan result = RunTree(tree, {"g", "l", "-n", R"("a,b)"});
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("unterminated quote"));
}

// The read location is --config's default; the write location of the
// config commands follows the home directory alone.
TEST(HomeConfigLocations, ReadAndWriteLocations) {
  struct Case {
    std::optional<std::string> home, userprofile, env_config;
    std::vector<std::string> flag;  // --config as given
    std::string read;
    std::string write;
  };
  const Case cases[] = {
      {"/home/ann",
       std::nullopt,
       std::nullopt,
       {},
       "/home/ann/.duzed-quellith/config",
       "/home/ann/.duzed-quellith/config"},
      {"",
       "/users/bo",
       std::nullopt,
       {},
       "/users/bo/.duzed-quellith/config",
       "/users/bo/.duzed-quellith/config"},
      {"/home/ann",
       "/users/bo",
       std::nullopt,
       {},
       "/home/ann/.duzed-quellith/config",
       "/home/ann/.duzed-quellith/config"},
      {"/home/ann",
       std::nullopt,
       "/etc/other.yaml",
       {},
       "/etc/other.yaml",
       "/home/ann/.duzed-quellith/config"},
      {"/home/ann",
       std::nullopt,
       "",
       {},
       "/home/ann/.duzed-quellith/config",
       "/home/ann/.duzed-quellith/config"},
      {"/home/ann",
       std::nullopt,
       "/etc/other.yaml",
       {"--config", "/tmp/c.yaml"},
       "/tmp/c.yaml",
       "/home/ann/.duzed-quellith/config"},
      {"/home/ann",
       std::nullopt,
       std::nullopt,
       {"-c", "/tmp/d.yaml"},
       "/tmp/d.yaml",
       "/home/ann/.duzed-quellith/config"},
      {std::nullopt, std::nullopt, std::nullopt, {}, "", "/.duzed-quellith/config"},
      {"", "", std::nullopt, {}, "", "/.duzed-quellith/config"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.Set("HOME", c.home);
    env.Set("USERPROFILE", c.userprofile);
    env.Set(cli::homeconfig::kConfigEnv, c.env_config);
    std::string config, seen, write;
    std::vector<Group> tree = {
        {"g", {}, "a group", {{"l", {}, "a leaf", &config, {}, [&] {
                                 seen = config;
                                 write = cli::homeconfig::GetWriteLocation().file;
                                 return Outcome{};
                               }}}}};
    std::vector<std::string> args = {"g", "l"};
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    const TreeRan result = RunTree(tree, args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(seen, c.read) << c.home.value_or("(unset)") << " "
                            << c.env_config.value_or("(unset)");
    EXPECT_EQ(write, c.write);
  }
}

TEST(QlctlErrorExit, FailuresNameTheRegisteredCommands) {
  int number = 0;
  std::vector<Group> tree = {{"tokens",
                              {"to"},
                              "tokens",
                              {{"delete",
                                {"del", "d"},
                                "delete",
                                nullptr,
                                {{"num", 'm', "a number", &number}},
                                [] { return Outcome(std::unexpected(std::string("it broke\n"))); }},
                               {"create",
                                {"create", "c"},
                                "a leaf listing its own name as alias",
                                nullptr,
                                {},
                                [] { return Outcome{}; }},
                               {"list", {"ls"}, "list", nullptr, {}, []() -> Outcome {
                                  throw std::runtime_error("thrown inside");
                                }}}}};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a part of it
  };
  const Case cases[] = {
      {{"to", "del"}, 2, "Failed to delete tokens: it broke\n\n", ""},
      {{"tokens", "d", "--num", "3"}, 2, "Failed to delete tokens: it broke\n\n", ""},
      {{"to", "ls"}, 2, "Failed to list tokens: thrown inside\n", ""},
      {{"to", "del", "--num", "three"}, 1, "", "three"},
      {{"to", "del", "-x"}, 1, "", "-x"},
      {{"help", "nothing"}, 1, "", "unknown command"},
      {{"to", "create"}, 0, "", ""},
      {{"to", "c"}, 0, "", ""},
  };
  for (const auto& c : cases) {
    const TreeRan result = RunTree(tree, c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(result.out, c.out) << c.args[1];
    EXPECT_THAT(result.err, HasSubstr(c.err));
  }
}

}  // namespace
}  // namespace quellith::qlctl_app

namespace quellith::qlctl_app {
namespace {

// Every leaf of the real tree has its handler, no two commands of a group
// (nor two groups) answer to one word, and the parser takes every leaf's
// flags: -h on each prints that leaf's help. Groups that join the table are
// checked as they come.
TEST(QlctlTree, EveryLeafBuildsWithItsHandler) {
  Options options;
  const std::vector<Group> tree = CommandTree(options);
  ASSERT_FALSE(tree.empty());
  std::set<std::string> group_words;
  for (const Group& group : tree) {
    for (const auto& word : NamesOfCommand(group)) {
      EXPECT_TRUE(group_words.insert(word).second) << "group word used twice: " << word;
    }
    std::set<std::string> leaf_words;
    for (const Leaf& leaf : group.leaves) {
      EXPECT_TRUE(static_cast<bool>(leaf.run)) << group.name << " " << leaf.name;
      for (const auto& word : NamesOfCommand(leaf)) {
        EXPECT_TRUE(leaf_words.insert(word).second) << group.name << ": " << word << " twice";
      }
      const TreeRan result = RunTree(tree, {group.name, leaf.name, "-h"});
      EXPECT_EQ(result.status, 0) << group.name << " " << leaf.name << ": " << result.err;
      EXPECT_THAT(result.out, HasSubstr(leaf.help));
      EXPECT_THAT(result.out, HasSubstr("qlctl " + group.name + " " + leaf.name));
    }
  }
  // "help" alone is the root's help, as no arguments at all.
  const TreeRan root = RunTree(tree, {});
  const TreeRan help = RunTree(tree, {"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, root.out);
  EXPECT_THAT(help.out, HasSubstr("jobs"));
}

// The names the networking, nodes, devices and tasks leaves answer to.
TEST(QlctlTree, ResourceGroupsAndAliases) {
  Options options;
  const auto tree = CommandTree(options);
  auto names = [&](const std::string& group_name) {
    std::map<std::string, std::vector<std::string>> leaves;
    for (const auto& group : tree) {
      if (group.name != group_name) continue;
      for (const auto& leaf : group.leaves) leaves[leaf.name] = leaf.aliases;
    }
    return leaves;
  };
  using Leaves = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(names("networking"), (Leaves{{"list", {"ls"}},
                                         {"add", {}},
                                         {"delete", {"del"}},
                                         {"apply", {}},
                                         {"describe", {"desc", "des"}}}));
  EXPECT_EQ(names("nodes"), (Leaves{{"list", {"ls"}},
                                    {"describe", {"desc", "des"}},
                                    {"labels", {"label", "lbs"}},
                                    {"taints", {"taint", "t"}}}));
  EXPECT_EQ(names("devices"), (Leaves{{"list", {"ls"}}, {"describe", {"desc", "des"}}}));
  EXPECT_EQ(names("tasks"), (Leaves{{"list", {"ls"}}, {"describe", {"desc", "des"}}}));
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& group : tree) groups[group.name] = group.aliases;
  EXPECT_EQ(groups["networking"], (std::vector<std::string>{"networkings", "net"}));
  EXPECT_EQ(groups["nodes"], (std::vector<std::string>{"node", "n"}));
  EXPECT_EQ(groups["devices"], (std::vector<std::string>{"device", "dev", "d"}));
  EXPECT_EQ(groups["tasks"], (std::vector<std::string>{"task", "t"}));
}

}  // namespace
}  // namespace quellith::qlctl_app

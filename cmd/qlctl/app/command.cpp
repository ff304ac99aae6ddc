#include "cmd/qlctl/app/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <type_traits>

#include "cmd/qlctl/app/list_flag.h"
#include "pkg/cli/homeconfig/locations.h"
#include "pkg/cli/output/printable.h"
#include "util/log/log.h"

namespace quellith::qlctl_app {

namespace {

constexpr const char* kConfigHelp =
    "(optional) absolute path to the share-quellith cli config yaml file";

std::string Spec(const cli::Flag& flag) {
  std::string spec = "--" + flag.name;
  if (flag.short_name != 0) spec += std::string(",-") + flag.short_name;
  return spec;
}

void AddListFlag(CLI::App& app, const cli::Flag& flag, std::vector<std::string>* target) {
  const std::string name = flag.name;
  app.add_option_function<std::vector<std::string>>(
         Spec(flag),
         [target, name](const std::vector<std::string>& values) {
           for (const auto& value : values) {
             auto entries = SplitListEntries(value);
             if (!entries) throw CLI::ValidationError("--" + name, entries.error());
             target->insert(target->end(), entries->begin(), entries->end());
           }
         },
         flag.help)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("strings");
}

void AddFlag(CLI::App& app, const cli::Flag& flag) {
  std::visit(
      [&](auto* target) {
        using T = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          AddListFlag(app, flag, target);
        } else if constexpr (std::is_same_v<T, bool>) {
          app.add_flag(Spec(flag), *target, flag.help);
        } else if constexpr (std::is_same_v<T, cli::PasswordInput>) {
          auto* text = app.add_option(Spec(flag), target->value, flag.help);
          auto* from_stdin =
              app.add_flag("--password-stdin", target->from_stdin,
                           "read the password from the first line of standard input");
          text->excludes(from_stdin);
        } else {
          auto* option = app.add_option(Spec(flag), *target, flag.help);
          option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
          if constexpr (std::is_same_v<T, int>) {
            option->capture_default_str();
          } else if (!target->empty()) {
            option->capture_default_str();
          }
        }
      },
      flag.target);
}

// The parser of the tree and, for each of its commands, the entry it came
// from.
struct Parser {
  CLI::App root{kRootHelp, kRootName};
  CLI::App* help = nullptr;
  CLI::App* completion = nullptr;
  std::vector<std::string> help_words;
  std::string shell = "bash";
  std::map<const CLI::App*, const Group*> groups;
  std::map<const CLI::App*, const Leaf*> leaves;
  std::deque<std::vector<std::string>> ignored;  // the positionals nobody reads
};

void AddCatchAll(CLI::App& app, std::deque<std::vector<std::string>>& store) {
  app.add_option("args", store.emplace_back())->group("");
}

void Build(const std::vector<Group>& tree, Parser& parser) {
  CLI::App& root = parser.root;
  root.require_subcommand(0, 1);
  // --config's default, computed once for every leaf.
  const std::string config_default = cli::homeconfig::ReadLocation();
  for (const Group& group : tree) {
    CLI::App* app = root.add_subcommand(group.name, group.help);
    for (const auto& alias : group.aliases) {
      if (alias != group.name) app->alias(alias);
    }
    app->require_subcommand(0, 1);
    AddCatchAll(*app, parser.ignored);
    parser.groups[app] = &group;
    for (const Leaf& leaf : group.leaves) {
      CLI::App* command = app->add_subcommand(leaf.name, leaf.help);
      // Some commands list their own name among their aliases.
      for (const auto& alias : leaf.aliases) {
        if (alias != leaf.name) command->alias(alias);
      }
      std::vector<cli::Flag> flags = leaf.flags;
      if (leaf.config != nullptr) {
        *leaf.config = config_default;
        flags.push_back({"config", 'c', kConfigHelp, leaf.config});
      }
      std::stable_sort(flags.begin(), flags.end(),
                       [](const auto& a, const auto& b) { return a.name < b.name; });
      for (const auto& flag : flags) AddFlag(*command, flag);
      AddCatchAll(*command, parser.ignored);
      parser.leaves[command] = &leaf;
    }
  }
  parser.help = root.add_subcommand("help", "Help about any command");
  parser.help->add_option("command", parser.help_words, "a group, then one of its commands");
  parser.completion = root.add_subcommand(
      "completion", "Generate the autocompletion script for the specified shell");
  parser.completion->add_option("shell", parser.shell, "the shell, only bash")
      ->check(CLI::IsMember({"bash"}));
}

// The command that a name or an alias names among `app`'s subcommands.
CLI::App* Find(CLI::App& app, const std::string& word) {
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->check_name(word)) return sub;
  }
  return nullptr;
}

int HelpCommand(Parser& parser, std::ostream& out, std::ostream& err) {
  const auto& words = parser.help_words;
  if (words.empty()) {
    // The root's own help: App::help() would describe the parsed "help".
    out << parser.root.get_formatter()->make_help(&parser.root, kRootName,
                                                  CLI::AppFormatMode::Normal);
    return 0;
  }
  CLI::App* group = Find(parser.root, words[0]);
  if (group == nullptr) {
    err << "unknown command \"" << words[0] << "\" for \"" << kRootName << "\"\n"
        << "Run '" << kRootName << " help' for usage.\n";
    return 1;
  }
  CLI::App* leaf =
      words.size() > 1 && parser.groups.count(group) ? Find(*group, words[1]) : nullptr;
  if (leaf == nullptr) {
    out << group->help(kRootName);
  } else {
    out << leaf->help(std::string(kRootName) + " " + group->get_name());
  }
  return 0;
}

template <class Command>
bool Names(const Command& command, const std::string& word) {
  return command.name == word ||
         std::find(command.aliases.begin(), command.aliases.end(), word) != command.aliases.end();
}

// "-i=value" as "--ip=value": one-letter flags take their value after an
// equals sign as long ones do, which the parser alone would read as the
// value "=value". The leaf is the one the first two words name.
std::vector<std::string> ExpandShortAssignments(const std::vector<Group>& tree,
                                                std::vector<std::string> args) {
  const Leaf* leaf = nullptr;
  const Group* group = nullptr;
  for (const std::string& arg : args) {
    if (arg.starts_with("-")) continue;
    if (group == nullptr) {
      auto found =
          std::find_if(tree.begin(), tree.end(), [&](const Group& g) { return Names(g, arg); });
      if (found == tree.end()) return args;
      group = &*found;
      continue;
    }
    auto found = std::find_if(group->leaves.begin(), group->leaves.end(),
                              [&](const Leaf& l) { return Names(l, arg); });
    if (found != group->leaves.end()) leaf = &*found;
    break;
  }
  if (leaf == nullptr) return args;
  for (std::string& arg : args) {
    if (arg == "--") break;
    if (arg.size() < 3 || arg[0] != '-' || arg[1] == '-' || arg[2] != '=') continue;
    if (leaf->config != nullptr && arg[1] == 'c') {
      arg = "--config" + arg.substr(2);
      continue;
    }
    for (const auto& flag : leaf->flags) {
      if (flag.short_name == arg[1]) {
        arg = "--" + flag.name + arg.substr(2);
        break;
      }
    }
  }
  return args;
}

// Runs the handler outside the parser; nothing it throws leaves here.
Outcome RunLeaf(const Leaf& leaf) {
  try {
    return leaf.run();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  } catch (...) {
    return std::unexpected(std::string("unexpected failure"));
  }
}

// The usage path of the deepest command the parser had reached.
std::string CommandPath(const CLI::App& root) {
  std::string path = kRootName;
  const CLI::App* app = &root;
  while (true) {
    auto selected = app->get_subcommands();
    if (selected.empty()) break;
    app = selected.front();
    path += " " + app->get_name();
  }
  return path;
}

}  // namespace

int Run(const std::vector<Group>& tree, const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err) {
  Parser parser;
  Build(tree, parser);
  try {
    const std::vector<std::string> expanded = ExpandShortAssignments(tree, args);
    std::vector<std::string> reversed(expanded.rbegin(), expanded.rend());
    parser.root.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << parser.root.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << parser.root.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return 0;
    err << "Error: " << error.what() << "\n"
        << "Run '" << CommandPath(parser.root) << " --help' for usage.\n";
    return 1;
  }

  const auto selected = parser.root.get_subcommands();
  if (selected.empty()) {
    out << parser.root.help();
    return 0;
  }
  CLI::App* first = selected.front();
  if (first == parser.help) return HelpCommand(parser, out, err);
  if (first == parser.completion) {
    out << BashCompletion(tree);
    return 0;
  }
  const auto chosen = first->get_subcommands();
  if (chosen.empty()) {
    out << first->help(kRootName);
    return 0;
  }
  const Leaf& leaf = *parser.leaves.at(chosen.front());
  const Group& group = *parser.groups.at(first);
  auto outcome = RunLeaf(leaf);
  if (!outcome) {
    // The cause may echo what a server or a file holds: its control
    // characters are shown, not acted on.
    out << "Failed to " << leaf.name << " " << group.name << ": "
        << cli::output::EscapeControls(outcome.error(), cli::output::ControlEscape::kMessage)
        << "\n";
    out.flush();
    return 2;
  }
  out.flush();
  return 0;
}

int Main(int argc, char** argv) {
  // Standard output carries the command's own output only.
  log::ToStandardError();
  Options options;
  const std::vector<Group> tree = CommandTree(options);
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  int status = 1;
  try {
    status = Run(tree, args, std::cout, std::cerr);
  } catch (const std::exception& error) {
    // Only a tree the parser cannot take (two flags with one name) gets
    // here; the tree's own tests build every leaf.
    std::cerr << "Error: " << error.what() << "\n";
  }
  std::cout.flush();
  log::Flush();
  return status;
}

}  // namespace quellith::qlctl_app

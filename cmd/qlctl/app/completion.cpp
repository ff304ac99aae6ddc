// The bash completion script, written from the command tree.
#include <string>
#include <vector>

#include "cmd/qlctl/app/command.h"

namespace quellith::qlctl_app {

namespace {

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

template <class Command>
std::vector<std::string> NamesOf(const Command& command) {
  std::vector<std::string> names{command.name};
  for (const auto& alias : command.aliases) {
    if (alias != command.name) names.push_back(alias);
  }
  return names;
}

// The case pattern of a command: its name and aliases joined by "|".
template <class Command>
std::string Pattern(const Command& command) {
  std::string out;
  for (const auto& name : NamesOf(command)) out += (out.empty() ? "" : "|") + name;
  return out;
}

std::vector<std::string> FlagWords(const Leaf& leaf) {
  std::vector<std::string> words{"--help", "-h"};
  auto add = [&](const std::string& name, char short_name) {
    words.push_back("--" + name);
    if (short_name != 0) words.push_back(std::string("-") + short_name);
  };
  for (const auto& flag : leaf.flags) {
    add(flag.name, flag.short_name);
    if (std::holds_alternative<cli::PasswordInput*>(flag.target))
      words.push_back("--password-stdin");
  }
  if (leaf.config != nullptr) add("config", 'c');
  return words;
}

}  // namespace

std::string BashCompletion(const std::vector<Group>& tree) {
  std::vector<std::string> top;
  for (const auto& group : tree) {
    for (const auto& name : NamesOf(group)) top.push_back(name);
  }
  std::vector<std::string> group_names;
  for (const auto& group : tree) group_names.push_back(group.name);
  top.push_back("help");
  top.push_back("completion");

  std::string commands;
  std::string flags;
  for (const auto& group : tree) {
    std::vector<std::string> words;
    std::string leaf_cases;
    for (const auto& leaf : group.leaves) {
      for (const auto& name : NamesOf(leaf)) words.push_back(name);
      leaf_cases += "          " + Pattern(leaf) + ") words=\"" + Join(FlagWords(leaf)) + "\" ;;\n";
    }
    commands += "      " + Pattern(group) + ") words=\"" + Join(words) + "\" ;;\n";
    flags += "      " + Pattern(group) + ")\n        case \"$command\" in\n" + leaf_cases +
             "        esac ;;\n";
  }

  return "# bash completion for qlctl; load it with: source <(qlctl completion bash)\n"
         "_qlctl() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" group=\"\" command=\"\" words=\"\" i\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case \"${COMP_WORDS[i]}\" in -*) continue ;; esac\n"
         "    if [[ -z \"$group\" ]]; then group=\"${COMP_WORDS[i]}\"\n"
         "    elif [[ -z \"$command\" ]]; then command=\"${COMP_WORDS[i]}\"\n"
         "    fi\n"
         "  done\n"
         "  if [[ -z \"$group\" ]]; then\n"
         "    words=\"" +
         Join(top) +
         "\"\n"
         "  elif [[ -z \"$command\" ]]; then\n"
         "    case \"$group\" in\n" +
         commands + "      help) words=\"" + Join(group_names) +
         "\" ;;\n"
         "      completion) words=\"bash\" ;;\n"
         "    esac\n"
         "  else\n"
         "    case \"$group\" in\n" +
         flags +
         "    esac\n"
         "  fi\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -F _qlctl qlctl\n";
}

}  // namespace quellith::qlctl_app

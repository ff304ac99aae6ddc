#include "pkg/cli/actions/actions.h"

#include <map>

#include "pkg/api/v1/json.h"

namespace quellith::cli::actions {
namespace {

constexpr const char* kAll = "all";

// The chosen flag's entries, sorted into pairs and bare keys.
struct Entries {
  v1::Labels pairs;
  std::vector<std::string> keys;  // bare keys, in the order given
};

Result<Entries> SortEntries(const std::vector<std::string>& items) {
  Entries entries;
  for (const auto& item : items) {
    const size_t mark = item.find('=');
    if (mark != std::string::npos) {
      if (item.find('=', mark + 1) != std::string::npos) {
        return std::unexpected("please check input labels format, your can use --help for help.");
      }
      entries.pairs.insert_or_assign(item.substr(0, mark), item.substr(mark + 1));
    } else if (item == kAll) {
      entries.pairs.insert_or_assign(item, "");
    } else {
      entries.keys.push_back(item);
    }
  }
  return entries;
}

}  // namespace

std::vector<Flag> InitLabelActionsFlags(LabelActionOptions& o) {
  constexpr const char* kFormat = "input params format must \"key1=val1,key2=val2\".";
  return {
      {"add", 'a', std::string("add labels or taints for a resource, ") + kFormat, &o.add},
      {"set", 's', std::string("update labels or taints from a resource, ") + kFormat, &o.set},
      {"merge", 'm', std::string("megre/update labels or taints from a resource, ") + kFormat,
       &o.merge},
      {"delete", 'd',
       "delete labels or taints from a resource, input params format must \"key1=val1,key2=val2\" "
       "or \"key1,key2\", if you want delete all labels, can use \"all=null\" or \"all\". An "
       "entry all removes every label or taint, also when other keys are given with it.",
       &o.remove},
  };
}

Result<v1::ResourceAction> MakeActionResourceByParams(std::string_view name, std::string_view kind,
                                                      std::string_view leaf,
                                                      const LabelActionOptions& options) {
  const std::pair<const char*, const std::vector<std::string>*> verbs[] = {
      {"add", &options.add},
      {"set", &options.set},
      {"merge", &options.merge},
      {"delete", &options.remove},
  };
  const auto* chosen = std::begin(verbs);
  while (chosen != std::end(verbs) && chosen->second->empty()) ++chosen;
  if (chosen == std::end(verbs)) {
    return std::unexpected("please input params info, your can use --help too.");
  }
  auto entries = SortEntries(*chosen->second);
  if (!entries) return ErrorOf(entries);

  v1::ResourceAction action;
  action.Action = chosen->first;
  action.Kind = std::string(kind);
  action.Name = std::string(name);
  action.FieldPath = leaf == "taints" ? "metadata.taints" : "metadata.labels";
  if (action.Action != "delete") {
    if (!entries->keys.empty()) {
      return std::unexpected(
          "set or add node's labels, labels format must input \"key1=val1,key2=val2\". ");
    }
    action.Content.text = v1::ToJson(entries->pairs);
    return action;
  }
  // An "all" key asks for everything to go: the action then carries no
  // content, whatever other keys were named with it.
  if (entries->pairs.contains(kAll)) return action;
  std::vector<std::string> keys = std::move(entries->keys);
  for (const auto& [key, value] : entries->pairs) keys.push_back(key);
  action.Content.text = v1::ToJson(keys);
  return action;
}

}  // namespace quellith::cli::actions

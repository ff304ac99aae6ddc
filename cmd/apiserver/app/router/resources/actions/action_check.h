// The checks a node's label and taint changes pass before they are stored:
// the field path, the form of the content, and a trial patch of the node's
// stored record that must succeed.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::apiserver {
class Interface;
}

namespace quellith::router::actions {

// A create's batch split by target: node actions by the node's IP (the
// action's name), job actions in one list, each action's kind normalised.
struct ActionBatch {
  std::map<std::string, std::vector<v1::ResourceAction>> nodes;
  std::vector<v1::ResourceAction> jobs;
};

// Reads a create's body (a JSON list of actions) and splits it. Fails with
// "create resources actions failed, parse data to json error: %s", the
// kind's error ("create resources actions failed, convert user input kind
// error, %s"), a label or taint of a map content holding a control
// character ("create resources actions failed, %s" around
// v1::ValidateNameMap's text), or a refusal of device, task and other kinds.
Result<ActionBatch> ReadActionBatch(std::string_view body);

// The content's form: absent (or null) and lists pass, lists unread; a map
// passes when no key contains the label domain ("input labels' keys cannot
// include system default label's key prefix \"<domain>\"."), its values
// unread; a text only with the action "delete" ("content's type error,
// only delete action support string type.") and only "nil", "null" or
// "all" ("content's value error, delete all action, content must equal
// \"nil\" or \"null\" or \"all\"."); any other value fails with the label
// patch's content type error.
Outcome checkActionContent(const v1::ResourceAction& action);

// Applies the action to a private copy of the stored node whose ip is the
// action's name; nothing is written. Fails with "get nodes info from
// database failed, %s", "assert nodes type failed.", "get nodes from
// database failed, nodes is nil.", the action word's error ("Unsupport
// action.") or "patch action to object failed, %s".
Outcome assumeUpdateNodes(const apiserver::Interface& api, const v1::ResourceAction& action);

// Checks each node action in order: the field path ("metadata.labels" or
// "metadata.taints"; otherwise "unsupport fieldPath, now only to support
// alter \"metadata.labels\" field path."), the content ("check action's
// content failed, %s") and the trial patch ("assume update node failed,
// %s"). The first failure ends the check.
Outcome checkActionInfo(const apiserver::Interface& api,
                        const std::vector<v1::ResourceAction>& actions);

}  // namespace quellith::router::actions

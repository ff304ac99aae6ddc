// The resource action that the labels and taints commands send: which verb,
// and the labels or taints it adds, sets, merges or deletes, from the verb
// flags of the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/cli/flags/flags.h"
#include "util/result/result.h"

namespace quellith::cli::actions {

// The verb flags, each a list of "key=value" entries or (delete only) bare
// keys.
struct LabelActionOptions {
  std::vector<std::string> add;
  std::vector<std::string> set;
  std::vector<std::string> merge;
  std::vector<std::string> remove;  // --delete
};

// --add/-a, --set/-s, --merge/-m and --delete/-d, bound to `options`.
std::vector<Flag> InitLabelActionsFlags(LabelActionOptions& options);

// The action for the resource `name` of `kind` from the first verb flag with
// entries (add, set, merge, delete in this order; the others are ignored),
// its field path "metadata.labels" for the leaf "labels" and
// "metadata.taints" for "taints". Entries with "=" must split into exactly
// key and value (either may be empty), a later key replacing an earlier one.
// add, set and merge send the key-value object; a bare key there fails.
// delete sends the bare keys in the order given followed by the keys of the
// key=value entries, or no content at all when any entry's key is "all",
// which removes every label or taint. Failures:
//   "please input params info, your can use --help too."  (no verb)
//   "please check input labels format, your can use --help for help."
//   "set or add node's labels, labels format must input \"key1=val1,key2=val2\". "
Result<v1::ResourceAction> MakeActionResourceByParams(std::string_view name, std::string_view kind,
                                                      std::string_view leaf,
                                                      const LabelActionOptions& options);

}  // namespace quellith::cli::actions

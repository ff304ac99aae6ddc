// The flags that every list command shares and the query they make.
#pragma once

#include <string>
#include <vector>

#include "pkg/cli/flags/flags.h"
#include "pkg/clientset/resource_client.h"

namespace quellith::cli::output {

// --output/-o and the label filters of one list command.
struct ListFilters {
  std::string output;                   // only exactly "wide" selects the wide columns
  std::vector<std::string> labels_and;  // -l
  std::vector<std::string> labels_or;   // -L, wins over -l
};

// True when the wide columns were asked for: --output is exactly "wide".
bool Wide(const ListFilters& filters);

// The filter items in use: the -L items when there are any, else the -l
// items. Empty when neither was given; the Labels column then stays away.
const std::vector<std::string>& LabelItems(const ListFilters& filters);

// Adds the label filters to a listing's conditions: "labels" with one value
// per item of LabelItems, in item order, and "condition" = "or" when the -L
// items won. Nothing when neither flag has items.
void AddLabelConditions(const ListFilters& filters, clientset::Conditions& conditions);

// The --output/-o flag with its help text.
Flag OutputFlag(ListFilters& filters, std::string help);
// The --labels-and/-l and --labels-or/-L flags with their help texts, for
// the kind's name as the help texts show it ("jobs", "nodes", ...).
std::vector<Flag> LabelFlags(ListFilters& filters, const std::string& kind);

// The --format/-f flag of the describe commands (default "yaml").
inline constexpr const char* kDefaultFormat = "yaml";
Flag FormatFlag(std::string& format, std::string help);

}  // namespace quellith::cli::output

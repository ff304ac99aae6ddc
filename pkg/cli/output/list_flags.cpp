#include "pkg/cli/output/list_flags.h"

namespace quellith::cli::output {

bool Wide(const ListFilters& filters) { return filters.output == "wide"; }

const std::vector<std::string>& LabelItems(const ListFilters& filters) {
  return filters.labels_or.empty() ? filters.labels_and : filters.labels_or;
}

void AddLabelConditions(const ListFilters& filters, clientset::Conditions& conditions) {
  const auto& items = LabelItems(filters);
  if (items.empty()) return;
  conditions.insert_or_assign("labels", restful::ParamValue(items));
  if (!filters.labels_or.empty()) conditions.insert_or_assign("condition", "or");
}

Flag OutputFlag(ListFilters& filters, std::string help) {
  return {"output", 'o', std::move(help), &filters.output};
}

std::vector<Flag> LabelFlags(ListFilters& filters, const std::string& kind) {
  return {
      {"labels-and", 'l',
       "list " + kind +
           " according labels filter, labels-and's result is the intersection of all labels",
       &filters.labels_and},
      {"labels-or", 'L',
       "list " + kind + " according labels filter, labels-or's result is the union of all labels",
       &filters.labels_or},
  };
}

Flag FormatFlag(std::string& format, std::string help) {
  return {"format", 'f', std::move(help), &format};
}

}  // namespace quellith::cli::output

// Tables of cases for filter plugins: a job, the nodes, and either the
// names that fit or the failure text. Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/scheduler/framework/filter_run.h"
#include "pkg/scheduler/framework/interface.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::testing {

struct FilterCase {
  const char* name;
  v1::Job job;
  std::vector<v1::NodeResource> nodes;
  std::vector<std::string> fit;  // names, in input order, when the filter succeeds
  std::string error;             // the failure text otherwise
  bool listed = false;           // the job's row carries an empty restriction list
};

// A job named "job" with one restriction per condition map.
inline v1::Job Job(const std::vector<v1::Labels>& restrictions = {}) {
  v1::Job job;
  job.ObjectMeta.Name = "job";
  for (const auto& conditions : restrictions) job.Spec.Restrictions.push_back({conditions});
  return job;
}

inline v1::NodeResource Labelled(const std::string& ip, v1::Labels labels) {
  v1::NodeResource node;
  node.ObjectMeta.Name = ip;
  node.ObjectMeta.Labels = std::move(labels);
  node.Status.State = "Running";
  return node;
}

inline v1::NodeResource Tainted(const std::string& ip, v1::Labels taints) {
  auto node = Labelled(ip, {});
  node.ObjectMeta.Taints = std::move(taints);
  return node;
}

inline std::vector<v1::NodeResource> Nodes(const std::vector<std::string>& ips) {
  std::vector<v1::NodeResource> nodes;
  for (const auto& ip : ips) nodes.push_back(Labelled(ip, {}));
  return nodes;
}

// Runs every case; on success the fit and not-fit lists together are the
// input in order, split by the expected names.
inline void RunFilterCases(const framework::FilterPlugin& plugin,
                           const std::vector<FilterCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    framework::PlacementState state;
    v1::DBJobInfo row;
    if (c.listed) row.Restrictions = "[]";
    state.jobRow = &row;
    auto result = framework::RunFilter(plugin, state, c.job, c.nodes);
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> fit, not_fit, expected_not_fit;
    for (const auto* node : result->Fit) fit.push_back(node->ObjectMeta.Name);
    for (const auto* node : result->NotFit) not_fit.push_back(node->ObjectMeta.Name);
    for (const auto& node : c.nodes) {
      if (std::find(c.fit.begin(), c.fit.end(), node.ObjectMeta.Name) == c.fit.end()) {
        expected_not_fit.push_back(node.ObjectMeta.Name);
      }
    }
    EXPECT_EQ(fit, c.fit);
    EXPECT_EQ(not_fit, expected_not_fit);
  }
}

}  // namespace quellith::scheduler::testing

// The contract between the scheduling steps and the plugins: filter plugins
// remove the nodes that cannot take a job, score plugins rate the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::scheduler::framework {

// What the scheduling steps prepare once per placement, before the filters
// run, and hand to every plugin call (see placement_state.h).
struct PlacementState;
// One node's amounts as the placement state prepared them.
struct NodeInts;

// One node as a plugin sees it: its record and the amounts the placement
// state prepared for it, paired by the scheduling steps.
struct NodeInfo {
  const v1::NodeResource& node;
  const NodeInts& ints;
};

// Any plugin: its name keys its scores and weight, names it in failure
// texts and keys what it keeps for a placement (PlacementState::plugins).
// An instance serves many calls at once, so plugins keep no state of their
// own: what one call hands to a later one goes into the placement state.
class PluginInterface {
 public:
  virtual ~PluginInterface() = default;
  virtual std::string Name() const = 0;
};

// A filter's verdict, pointing into the node list it was given. Only
// NotFit counts: a node that any filter lists there is out (matched by
// name); a node listed in neither stays in.
struct FilterResult {
  std::vector<const v1::NodeResource*> Fit;
  std::vector<const v1::NodeResource*> NotFit;
};

// A filter judges one node at a time; the framework walks the list (see
// RunFilter in filter_run.h), so a plugin writes no loop and no "no node
// fits" check of its own.
class FilterPlugin : public virtual PluginInterface {
 public:
  // Once per placement, before any node is judged and never for an empty
  // list: what every judgement of the job shares. It may keep that in the
  // state under the plugin's name; an error fails the job. Filters of one
  // placement prepare at the same time. By default nothing is prepared.
  virtual Outcome PreFilter(PlacementState& state, const v1::Job& job,
                            const std::vector<v1::NodeResource>& nodes) const;
  // Whether the node can take the job.
  virtual bool Filter(const PlacementState& state, const v1::Job& job,
                      const NodeInfo& node) const = 0;
  // The failure text when no node of the list fits.
  virtual std::string NoneFit(const PlacementState& state, const v1::Job& job) const = 0;
};

struct NodeScore {
  std::string Name;  // the node's name, its IP
  int64_t Score = 0;
  friend bool operator==(const NodeScore&, const NodeScore&) = default;
};
// One plugin's scores over the nodes.
using NodeScoreList = std::vector<NodeScore>;

struct PluginScore {
  std::string Name;   // the plugin's name
  int64_t Score = 0;  // weighted and normalised
  friend bool operator==(const PluginScore&, const PluginScore&) = default;
};

struct NodePluginScores {
  std::string Name;  // the node's name
  std::vector<PluginScore> Scores;
  int64_t TotalScore = 0;
  friend bool operator==(const NodePluginScores&, const NodePluginScores&) = default;
};

class ScorePlugin : public virtual PluginInterface {
 public:
  // Called once per plugin after all scores are in, with one entry per node
  // (in no defined order); returns the list to use, possibly `scores`
  // changed. A plugin whose scores are final returns them unchanged.
  virtual Result<NodeScoreList> NormalizeScore(const PlacementState& state, const v1::Job& job,
                                               NodeScoreList scores) const = 0;
  // The node's score for the job; an error fails the job.
  virtual Result<int64_t> Score(const PlacementState& state, const v1::Job& job,
                                const NodeInfo& node) const = 0;
  // Read once, when the registry is set up.
  virtual int64_t Weight() const = 0;
};

}  // namespace quellith::scheduler::framework

// JobAffinity: places a job on the hosts of another named job (required
// key), or prefers those hosts and then the nodes labelled like them
// (preferred key, which decides when both are present).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pkg/scheduler/framework/interface.h"

namespace quellith::scheduler::plugins {

inline constexpr const char* kJobAffinity = "JobAffinity";

// A label's mark: key "&" value, or the bare key when the value is empty.
std::string LabelMark(const std::string& key, const std::string& value);

// Hashes a mark from its length and three eight-byte windows (start,
// middle, end) rather than every byte: marks share long key prefixes and
// differ in their values, and every fit node's labels are looked up. Marks
// shorter than sixteen bytes are hashed whole.
// Looks marks up by std::string_view as well, so a node's mark can be
// formed in a buffer of the caller's.
struct LabelMarkHash {
  using is_transparent = void;
  size_t operator()(std::string_view mark) const noexcept;
};
using LabelMarkSet = std::unordered_set<std::string, LabelMarkHash, std::equal_to<>>;

// Its PreFilter keeps the named job's hosts and their label marks in the
// placement state, under the plugin's name; the filter and the score read
// them. The scheduling steps join every filter before any score starts:
// that join hands the kept record to the scoring workers, which only read.
class JobAffinity : public framework::FilterPlugin, public framework::ScorePlugin {
 public:
  std::string Name() const override { return kJobAffinity; }
  int64_t Weight() const override { return 1; }
  // Without the deciding key's value nothing is asked. Else the named job's
  // hosts are read from the first node's server (failing with
  // FetchJobHosts' texts) and kept for the placement with their label
  // marks, for the filter and the score.
  Outcome PreFilter(framework::PlacementState& state, const v1::Job& job,
                    const std::vector<v1::NodeResource>& nodes) const override;
  // Required key: only the named job's hosts fit; preferred key, or no
  // key's value: every node. None fits: "not nodes fit.".
  bool Filter(const framework::PlacementState& state, const v1::Job& job,
              const framework::NodeInfo& node) const override;
  std::string NoneFit(const framework::PlacementState& state, const v1::Job& job) const override;
  // 100 on a host of the named job; preferred: otherwise the share (0..100)
  // of the hosts' marks that the node carries; 0 without the deciding key.
  Result<int64_t> Score(const framework::PlacementState& state, const v1::Job& job,
                        const framework::NodeInfo& node) const override;
  // The scores are final: returned unchanged.
  Result<framework::NodeScoreList> NormalizeScore(const framework::PlacementState& state,
                                                  const v1::Job& job,
                                                  framework::NodeScoreList scores) const override;
};

}  // namespace quellith::scheduler::plugins

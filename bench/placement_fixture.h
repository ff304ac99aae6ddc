// What the placement benchmarks share: the synthetic nodes, one placement
// through the production scheduling steps, the naive baseline beside it, the
// agreement check and the command line.
//
// Production: the scheduling steps as the scheduler runs them, with the
// per-placement state built from the job and node records before the
// filters run (nothing prepared survives the placement), on a single-worker
// executor (a second row on a pool of the scheduler program's size, for
// information).
//
// Baseline (here only, one thread): the same plugins fed the way their rules
// read: each call converts the quantities of the job and of the node(s) in
// hand and builds its per-type totals again; the filter phase gathers
// rejected names in a set of texts; the score phase keeps per-plugin lists
// and per-node maps keyed by name and builds the totals by walking them.
//
// Before timing, every benchmark checks that both choose the same host with
// the same resources and the same totals; when they differ the run stops
// with status 1.
//
//   <program>              Google Benchmark's own run
//   <program> --summary    one line per size and shape:
//     placement n=<N> shape=<a|b|c> ms=<production> baseline_ms=<baseline> ratio=<b/p>
//   <program> --check [N...]  the agreement check at each N (10 when none
//                             is named), with the decision, no timing
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/scheduler/framework/placement_state.h"
#include "pkg/scheduler/framework/registry.h"

namespace quellith::bench {

// N synthetic nodes from a fixed seed, the same in every run. Node i is
// named by the IP 10.<i/65536>.<i/256%256>.<i%256>. They carry:
//   - a spread of CPU, memory and storage; one node in twenty not "Running";
//   - zero to eight GPUs of the factories nvidia, amd and other, an npu
//     class on one node in four, each class with its device-class label;
//   - the labels the agent writes (node IP, type, host name, OS, CPU
//     architecture and model);
//   - the unschedulable taint on one node in ten, a priority label on one
//     in three;
//   - zero to five ready models and utilization entries (CPU, memory, and
//     one per GPU);
//   - a count of running tasks (RunningTasks).
const std::vector<v1::NodeResource>& SyntheticNodes(int n);
// The running tasks of the node with that name (0 for unknown names).
int RunningTasks(const std::string& name);

struct PlacementBench {
  // The plugins that run (set up from the in-tree registry).
  scheduler::framework::LoadedPlugins plugins;
  // The job of each shape ('a', 'b', 'c').
  std::function<v1::Job(char shape)> job;
  // Connects one placement's state to the peers (tokens and API servers);
  // what it returns lives as long as the placement. Empty: no network.
  std::function<std::shared_ptr<void>(scheduler::framework::PlacementState&)> connect;
  // Whether the measured steps write their info lines (to a discarding
  // sink); otherwise the logger stands above info while they run, and the
  // summary reports the cost of the lines apart.
  bool infoLines = true;
};

// The program's main: see the top of this file.
int RunPlacementBench(int argc, char** argv, const PlacementBench& bench);

}  // namespace quellith::bench

// A connector for tests that opens no socket: it records every attempt and
// ends it at once with the outcome the test chooses. Include from tests only.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/externalapiserver/scan-nodes/connector.h"

namespace quellith::scannodes::testing {

class RecordingConnector final : public Connector {
 public:
  struct Attempt {
    uint32_t address = 0;
    int port = 0;
  };

  // The outcome of an attempt; by default every port refuses.
  std::function<std::optional<std::string>(uint32_t address, int port)> outcome =
      [](uint32_t, int) { return std::optional<std::string>("refused"); };
  // Runs after each attempt was recorded (its argument: attempts so far).
  std::function<void(size_t)> after_start;

  void Start(uint64_t id, uint32_t address, int port, std::chrono::milliseconds) override {
    attempts.push_back({address, port});
    ended_.push_back({id, outcome(address, port)});
    peak_in_flight = std::max(peak_in_flight, ++in_flight_);
    if (after_start) after_start(attempts.size());
  }
  std::vector<AttemptOutcome> Wait() override {
    in_flight_ -= ended_.size();
    return std::exchange(ended_, {});
  }

  std::vector<Attempt> attempts;
  // The most attempts under way at once: four per address under check.
  size_t peak_in_flight = 0;

 private:
  size_t in_flight_ = 0;
  std::vector<AttemptOutcome> ended_;
};

}  // namespace quellith::scannodes::testing

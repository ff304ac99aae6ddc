// Test fixture for the stand-in device library: a configuration file in a
// temporary folder of its own, named by BRIMVALE_DRAXA_FILE for as long as
// the fixture lives, and the stand-in's record of the calls it received.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quellith::draxa::testing {

// The environment variable that names the stand-in's configuration file.
inline constexpr const char* kStandInFileVariable = "BRIMVALE_DRAXA_FILE";

class StandIn {
 public:
  // Makes the folder and sets the variable to its (not yet written) file.
  StandIn();
  // Unsets the variable and removes the folder.
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Writes the configuration (format: platform/draxa/README.md), with a
  // "log" line added that records the calls in this folder, and forgets the
  // calls recorded so far.
  void Configure(std::string_view text) const;

  // The calls recorded since the last Configure, one "function [index]" each.
  std::vector<std::string> Calls() const;

  const std::string& Folder() const { return folder_; }
  std::string ConfigPath() const { return folder_ + "/draxa.conf"; }
  std::string CallsPath() const { return folder_ + "/calls"; }

 private:
  std::string folder_;
};

}  // namespace quellith::draxa::testing

// A recording systemctl (and sudo) installed into a fresh directory, for
// tests that drive the node's services: every run is logged, each unit's
// active and enabled state lives in files of that directory, and one verb
// on one unit can be made to fail, or every run to hang.
//
//   RecordingSystemctl systemd;
//   systemd.SetState("share-quellith-agent", /*active=*/true, /*enabled=*/false);
//   ... run systemd.SystemctlPath() (through systemd.SudoPath()) ...
//   EXPECT_THAT(systemd.Calls(), ElementsAre("sudo systemctl start share-quellith-agent"));
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quellith::testfixture {

class RecordingSystemctl {
 public:
  // Makes the directory and installs the scripts; the test fails when that
  // is impossible.
  RecordingSystemctl();
  // Removes the directory with everything in it.
  ~RecordingSystemctl();
  RecordingSystemctl(const RecordingSystemctl&) = delete;
  RecordingSystemctl& operator=(const RecordingSystemctl&) = delete;

  const std::string& Dir() const { return dir_; }
  std::string SystemctlPath() const { return dir_ + "/systemctl"; }
  std::string SudoPath() const { return dir_ + "/sudo"; }

  // The runs so far, one line each: "systemctl show -p ActiveState <unit>"
  // for a direct run, "sudo systemctl <verb> <unit>" for one through sudo.
  std::vector<std::string> Calls() const;
  void ClearCalls() const;

  void SetState(std::string_view unit, bool active, bool enabled) const;
  bool IsActive(std::string_view unit) const;
  bool IsEnabled(std::string_view unit) const;

  // Makes `<verb> <unit>` fail ("show" names the property reads).
  void FailOn(std::string_view verb, std::string_view unit) const;
  // Makes every later run wait on a child of its own until it is killed.
  void Hang() const;
  // The pid of the child a hanging run started; 0 when none yet.
  int HangChildPid() const;

 private:
  std::string dir_;
};

}  // namespace quellith::testfixture

#include "test/systemctl/recording_systemctl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quellith::testfixture {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::trunc) << text;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

RecordingSystemctl::RecordingSystemctl() {
  char dir[] = "/tmp/quellith-systemctl-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    ADD_FAILURE() << "cannot make the systemctl state directory";
    return;
  }
  dir_ = dir;
  std::error_code error;
  fs::copy_file(RECORDING_SYSTEMCTL_SCRIPT, SystemctlPath(), error);
  if (!error) fs::copy_file(RECORDING_SUDO_SCRIPT, SudoPath(), error);
  if (error) ADD_FAILURE() << "cannot install the recording scripts: " << error.message();
  fs::create_directories(fs::path(dir_) / "units", error);
}

RecordingSystemctl::~RecordingSystemctl() {
  std::error_code error;
  if (!dir_.empty()) fs::remove_all(dir_, error);
}

std::vector<std::string> RecordingSystemctl::Calls() const {
  std::istringstream in(ReadText(fs::path(dir_) / "calls.log"));
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

void RecordingSystemctl::ClearCalls() const {
  std::error_code error;
  fs::remove(fs::path(dir_) / "calls.log", error);
}

void RecordingSystemctl::SetState(std::string_view unit, bool active, bool enabled) const {
  const fs::path units = fs::path(dir_) / "units";
  WriteText(units / (std::string(unit) + ".active"), active ? "active\n" : "inactive\n");
  WriteText(units / (std::string(unit) + ".enabled"), enabled ? "enabled\n" : "disabled\n");
}

bool RecordingSystemctl::IsActive(std::string_view unit) const {
  return FirstLine(ReadText(fs::path(dir_) / "units" / (std::string(unit) + ".active"))) ==
         "active";
}

bool RecordingSystemctl::IsEnabled(std::string_view unit) const {
  return FirstLine(ReadText(fs::path(dir_) / "units" / (std::string(unit) + ".enabled"))) ==
         "enabled";
}

void RecordingSystemctl::FailOn(std::string_view verb, std::string_view unit) const {
  WriteText(fs::path(dir_) / "fail", std::string(verb) + " " + std::string(unit) + "\n");
}

void RecordingSystemctl::Hang() const { WriteText(fs::path(dir_) / "hang", ""); }

int RecordingSystemctl::HangChildPid() const {
  const std::string text = FirstLine(ReadText(fs::path(dir_) / "hang.pid"));
  return text.empty() ? 0 : std::atoi(text.c_str());
}

}  // namespace quellith::testfixture

#include "pkg/manager/collection/draxa/testing/standin.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace quellith::draxa::testing {

StandIn::StandIn() {
  const std::string pattern =
      (std::filesystem::temp_directory_path() / "quellith-draxa-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = name.data();
  ::setenv(kStandInFileVariable, ConfigPath().c_str(), 1);
}

StandIn::~StandIn() {
  ::unsetenv(kStandInFileVariable);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void StandIn::Configure(std::string_view text) const {
  std::error_code ignored;
  std::filesystem::remove(CallsPath(), ignored);
  std::ofstream out(ConfigPath(), std::ios::binary | std::ios::trunc);
  out << "log " << CallsPath() << "\n" << text;
  if (!out.flush()) throw std::runtime_error("writing " + ConfigPath() + " failed");
}

std::vector<std::string> StandIn::Calls() const {
  std::vector<std::string> calls;
  std::ifstream in(CallsPath());
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

}  // namespace quellith::draxa::testing

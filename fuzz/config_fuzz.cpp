// The API server's YAML configuration file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/temp_file.h"
#include "pkg/config/config_file.h"

using namespace quellith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path =
      fuzz::WriteTempFile("apiserver.yaml", {reinterpret_cast<const char*>(data), size});
  auto config = config::ReadConfigFile(path);
  if (!config) return 0;
  const std::string described = config::Describe(*config);
  const std::string& password = config->Database.Password;
  if (password.size() >= 12 && config->Database.User.find(password) == std::string::npos &&
      config->Database.Host.find(password) == std::string::npos &&
      config->Database.DbName.find(password) == std::string::npos &&
      config->Database.Directory.find(password) == std::string::npos &&
      config->Database.Driver.find(password) == std::string::npos &&
      config->Server.find(password) == std::string::npos) {
    fuzz::Check(described.find(password) == std::string::npos, "the password is never shown",
                described);
  }
  return 0;
}

// Where the home configuration is read from and written to.
#pragma once

#include <string>

namespace quellith::cli::homeconfig {

inline constexpr const char* kConfigEnv = "BRIMVALE_CONFIG";

// The environment variable HOME, or USERPROFILE when HOME is empty; empty
// when both are.
std::string GetHomeDir();

// The read location, the default of --config: BRIMVALE_CONFIG when set and
// not empty; else <home>/.duzed-quellith/config when the home directory is
// known; else the empty path.
std::string ReadLocation();

// The write location of the config commands, whatever BRIMVALE_CONFIG or
// --config say: the directory "<home>/.duzed-quellith" ("/.duzed-quellith"
// without a home directory) and the file "config" in it.
struct WriteLocation {
  std::string dir;
  std::string file;
};
WriteLocation GetWriteLocation();

}  // namespace quellith::cli::homeconfig

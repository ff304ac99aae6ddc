// Loading and checking the home configuration, and the client set built
// from it, which every command with --config uses.
#pragma once

#include <expected>
#include <iosfwd>
#include <string>

#include "pkg/cli/homeconfig/brim_config.h"
#include "pkg/clientset/clientset.h"
#include "util/result/result.h"

namespace quellith::cli::homeconfig {

// The record in the YAML file at `path`. Fails with "find configuration
// <path> failed, there is no such file" for a missing file (or the empty
// path), so that a command says so in its one failure line; with "Server is
// required, but blank" for a record without server, with "read <path>
// failed, <cause>" for a file that cannot be read, and with the YAML
// reader's error for a malformed one. Prints nothing.
Result<BrimConfig> BuildCliConfig(const std::string& path);

// The first rule the record breaks, as "check share-quellith home config
// failed, <why>": "cli config server is nil.", "validate config's server
// error." (not an IP literal), "cli config's token is nil, please input token
// info.", or a port other than 0 outside 1 to 65535.
Outcome CheckBrimConfig(const BrimConfig& config);

// The port the record names, 0 meaning kDefaultPort.
int PortOf(const BrimConfig& config);

struct HomeClientset {
  std::string token;
  clientset::Clientset set;  // without a token; the resource client aimed at the oauth tokens
};

// Loads the file at `path` ("parse cli config failed, <loader's error>"),
// checks it (CheckBrimConfig), builds the client set for its server and port
// and has the server validate the token: POST
// duzed-quellith/api/oauth/tokens/validate?token=<token>, no body, no bearer
// token. A refused token fails with "Validate tokens resource by api failed,
// <cause>". Nothing is sent before the record passed its check; no failure
// text carries the token. Prints nothing.
Result<HomeClientset> NewClientset(const std::string& path);

}  // namespace quellith::cli::homeconfig

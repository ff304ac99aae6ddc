// The root command of share-quellith-apiserver.
#pragma once

namespace quellith::apiserver_app {

// Parses the command line and runs the API server. Returns the exit status:
// 0 after --help or an orderly stop, 1 for a bad command line (the parser's
// message logged at error level) or a failed start (see Run).
int Main(int argc, char** argv);

}  // namespace quellith::apiserver_app

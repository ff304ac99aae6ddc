// The model server double as a program, for the multi-node tests to run in a
// node's namespace in place of the inference server:
//
//   quellith-model-server-double --listen 198.18.0.11:8000
//       [--status 200] [--body '[{"name":"m","state":"READY"}]' | --body-file PATH]
//       [--delay-ms 0] [--endless]
//
// It answers POST /v2/repository/index until SIGTERM or SIGINT. To stand for
// a node without a model server, run nothing.
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "test/modelserver/model_server_double.h"
#include "util/common/signals.h"
#include "util/log/log.h"
#include "util/stop/stop.h"

namespace {

using quellith::testing::ModelServerReply;

bool ParseArguments(int argc, char** argv, std::string& listen, ModelServerReply& reply) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--endless") {
      reply.endless = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    try {
      if (flag == "--listen") {
        listen = value;
      } else if (flag == "--status") {
        reply.status = std::stoi(value);
      } else if (flag == "--body") {
        reply.body = value;
      } else if (flag == "--body-file") {
        std::ifstream in(value, std::ios::binary);
        if (!in) return false;
        reply.body.assign(std::istreambuf_iterator<char>(in), {});
      } else if (flag == "--delay-ms") {
        reply.delay = std::chrono::milliseconds(std::stoll(value));
      } else {
        return false;
      }
    } catch (const std::exception&) {
      return false;
    }
  }
  return !listen.empty();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quellith;
  std::string listen;
  ModelServerReply reply;
  if (!ParseArguments(argc, argv, listen, reply)) {
    log::Error(
        "usage: {} --listen <address:port> [--status N] [--body TEXT | --body-file PATH] "
        "[--delay-ms N] [--endless]",
        argv[0]);
    return 2;
  }
  if (auto handled = util::SetupSignalHandler({}, {SIGINT, SIGTERM}); !handled) {
    log::Error("{}", handled.error());
    return 1;
  }
  auto server = testing::ModelServerDouble::Start(listen, reply);
  if (!server) {
    log::Error("model server double on {} failed, {}", listen, server.error());
    return 1;
  }
  log::Info("model server double answering on {}", listen);
  while (!stop::SleepUnlessStopping(std::chrono::hours(1))) {
  }
  return 0;
}

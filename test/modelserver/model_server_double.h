// A model server double: answers POST /v2/repository/index as a node's
// inference server does, with a status, a body and a delay the test sets,
// and records what it was sent. Any other path is answered 404, and a POST
// without Content-Length 400 (cpp-httplib's rule; the programs' client
// always sends one). A server that "does not listen at all" is simply one
// that was never started.
//
// Used in process by unit tests (on 127.0.0.0/8) and, through the program
// quellith-model-server-double, inside the network namespaces of the
// multi-node tests. A test fixture only: it serves through cpp-httplib.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::testing {

struct ModelServerReply {
  int status = 200;
  std::string body = "[]";
  std::string content_type = "application/json";
  // Waited before answering; a stopping server ends the wait at once.
  std::chrono::milliseconds delay{0};
  // After `body`, sends blanks in chunks for as long as the caller
  // reads, and never ends the reply.
  bool endless = false;
};

struct ModelServerRequest {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers;
};

class ModelServerDouble {
 public:
  // Listens on `address` ("127.0.0.2:0" for any free port, "198.18.0.11:8000")
  // and answers with `reply`. Fails as restful::testing::ServerThread::Start does.
  static Result<std::unique_ptr<ModelServerDouble>> Start(std::string_view address,
                                                          ModelServerReply reply = {});
  ~ModelServerDouble();  // ends any delayed or endless reply, then stops
  ModelServerDouble(const ModelServerDouble&) = delete;
  ModelServerDouble& operator=(const ModelServerDouble&) = delete;

  int port() const;
  // Answers with `reply` from now on.
  void SetReply(ModelServerReply reply);
  // The requests to the repository index so far, in order.
  std::vector<ModelServerRequest> Requests() const;

  struct State;  // the implementation's own

 private:
  explicit ModelServerDouble(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace quellith::testing

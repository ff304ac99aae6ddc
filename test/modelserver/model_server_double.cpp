#include "test/modelserver/model_server_double.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>

#include "util/restful/testing/server_thread.h"

namespace quellith::testing {

struct ModelServerDouble::State {
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  ModelServerReply reply;
  std::vector<ModelServerRequest> requests;
  std::unique_ptr<restful::testing::ServerThread> thread;

  // Waits `delay` unless the server stops first; false once stopping.
  bool Wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, delay, [this] { return stopping; });
  }

  bool Stopping() const {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void Handle(const httplib::Request& request, httplib::Response& response) {
    ModelServerReply answer;
    {
      std::lock_guard lock(mutex);
      requests.push_back({request.method,
                          request.path,
                          request.body,
                          {request.headers.begin(), request.headers.end()}});
      answer = reply;
    }
    if (!Wait(answer.delay)) return;
    response.status = answer.status;
    if (!answer.endless) {
      response.set_content(answer.body, answer.content_type);
      return;
    }
    // The body once, then blanks, which keep any JSON reader waiting for more.
    const std::string filler(16384, ' ');
    response.set_chunked_content_provider(
        answer.content_type,
        [this, body = answer.body, filler](size_t offset, httplib::DataSink& sink) {
          if (Stopping()) return false;
          const std::string& chunk = offset == 0 && !body.empty() ? body : filler;
          return sink.write(chunk.data(), chunk.size());
        });
  }
};

ModelServerDouble::ModelServerDouble(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<ModelServerDouble>> ModelServerDouble::Start(std::string_view address,
                                                                    ModelServerReply reply) {
  auto state = std::make_shared<State>();
  state->reply = std::move(reply);
  auto server = std::make_unique<httplib::Server>();
  State* raw = state.get();
  server->Post("/v2/repository/index",
               [raw](const httplib::Request& request, httplib::Response& response) {
                 raw->Handle(request, response);
               });
  auto thread = restful::testing::ServerThread::Start(std::move(server), address, "model-double");
  if (!thread) return ErrorOf(thread);
  state->thread = std::move(*thread);
  return std::unique_ptr<ModelServerDouble>(new ModelServerDouble(std::move(state)));
}

ModelServerDouble::~ModelServerDouble() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->thread->Stop();
}

int ModelServerDouble::port() const { return state_->thread->port(); }

void ModelServerDouble::SetReply(ModelServerReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->reply = std::move(reply);
}

std::vector<ModelServerRequest> ModelServerDouble::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace quellith::testing

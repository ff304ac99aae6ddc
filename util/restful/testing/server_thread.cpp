#include "util/restful/testing/server_thread.h"

#include <fmt/format.h>
#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/restful/listen_address.h"

namespace quellith::restful::testing {

struct ServerThread::State {
  std::unique_ptr<httplib::Server> server;
  std::function<void()> on_done;
  int port = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::atomic<bool> stop_asked{false};
  std::thread thread;
};

Result<std::unique_ptr<ServerThread>> ServerThread::Start(std::unique_ptr<httplib::Server> server,
                                                          std::string_view address,
                                                          std::string name,
                                                          std::function<void()> on_done) {
  auto split = SplitListenAddress(address);
  if (!split) return ErrorOf(split);
  const auto& [host, port] = *split;
  // httplib's default also sets SO_REUSEPORT, which would let a second
  // process bind the same port; SO_REUSEADDR alone only skips TIME_WAIT.
  server->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  int bound = port;
  bool ok;
  if (port == 0) {
    bound = server->bind_to_any_port(host);
    ok = bound > 0;
  } else {
    ok = server->bind_to_port(host, port);
  }
  if (!ok) {
    const int error = errno;
    return std::unexpected(fmt::format("listen tcp {}: {}", address,
                                       error != 0 ? std::strerror(error) : "cannot bind"));
  }

  auto state = std::make_unique<State>();
  state->server = std::move(server);
  state->on_done = std::move(on_done);
  state->port = bound;
  State* raw = state.get();
  raw->thread = std::thread([raw, name = std::move(name)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    raw->server->listen_after_bind();
    {
      std::lock_guard lock(raw->mutex);
      raw->done = true;
    }
    raw->changed.notify_all();
    if (raw->on_done) raw->on_done();
  });
  return std::unique_ptr<ServerThread>(new ServerThread(std::move(state)));
}

ServerThread::ServerThread(std::unique_ptr<State> state) : state_(std::move(state)) {}

ServerThread::~ServerThread() { Stop(); }

int ServerThread::port() const { return state_->port; }

bool ServerThread::Done() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

bool ServerThread::Failed() const { return Done() && !state_->stop_asked.load(); }

void ServerThread::Stop() {
  state_->stop_asked.store(true);
  if (!state_->thread.joinable()) return;
  std::unique_lock lock(state_->mutex);
  // stop() does nothing until the serving loop has begun, so keep asking
  // until the loop has seen it.
  while (!state_->done) {
    if (state_->server->is_running()) state_->server->stop();
    state_->changed.wait_for(lock, std::chrono::milliseconds(10));
  }
  lock.unlock();
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
}

}  // namespace quellith::restful::testing

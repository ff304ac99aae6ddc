// Network namespaces that a test makes for itself, each held by a thread
// that lives in it, and `ip` commands run there. Header-only; include it from
// tests only (they link quellith_externalapiserver_server_manager for the
// command runner).
//
//   NamespaceThread node, other;
//   if (auto why = node.SkipReason(); !why.empty()) GTEST_SKIP() << why;
//   ASSERT_EQ(node.failure(), "");
//   node.Run([&] { return IpAll({{"link", "add", "eth0", "type", "veth", "peer", "name",
//                                 "oth0", "netns", std::to_string(other.tid())}}); });
#pragma once

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/externalapiserver/server-manager/run.h"
#include "test/netns/isolate.h"

namespace quellith::nettest {

// Runs /usr/sbin/ip with the arguments in the calling thread's namespace:
// "" when it succeeded, else what went wrong and what it printed.
inline std::string Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/sbin/ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = servermanager::RunProgram(argv, std::chrono::seconds(10));
  if (!run) return run.error();
  if (!run->failure.empty()) return run->failure + ": " + run->output;
  return "";
}

// Ip for each command in turn, up to the first that fails.
inline std::string IpAll(const std::vector<std::vector<std::string>>& commands) {
  for (const auto& args : commands) {
    if (std::string failed = Ip(args); !failed.empty()) return failed;
  }
  return "";
}

// A thread that lives in a network namespace of its own (loopback up, no
// other interface) and runs what it is given there, one task at a time.
// Threads a task starts stay in the namespace (a server's listener and
// workers started by a task serve there). The namespace ends with the
// thread, taking the interfaces made in it along.
class NamespaceThread {
 public:
  NamespaceThread() {
    thread_ = std::thread([this] {
      if (unshare(CLONE_NEWNET) != 0) {
        failure_ = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
      } else if (!BringLoopbackUp()) {
        failure_ = "the loopback interface of the new namespace could not be brought up";
      }
      tid_ = static_cast<int>(syscall(SYS_gettid));
      std::unique_lock lock(mutex_);
      ready_ = true;
      changed_.notify_all();
      while (true) {
        changed_.wait(lock, [&] { return stop_ || task_; });
        if (!task_) return;
        auto task = std::move(task_);
        task_ = nullptr;
        lock.unlock();
        task();
        lock.lock();
      }
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~NamespaceThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  NamespaceThread(const NamespaceThread&) = delete;
  NamespaceThread& operator=(const NamespaceThread&) = delete;

  // "" when the namespace was made, else why not.
  const std::string& failure() const { return failure_; }
  // Why a test should skip: the namespace could not be made and the process
  // is not root. As root (the continuous integration runs so) a failure is
  // never a reason to skip: the test fails on failure() instead.
  std::string SkipReason() const {
    if (failure_.empty() || geteuid() == 0) return "";
    return "network namespaces need root: " + failure_;
  }
  // The thread's id: `ip link set ... netns <tid>` moves an interface here.
  int tid() const { return tid_; }

  // Runs fn on the thread and returns its result.
  template <class F>
  auto Run(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      task_ = [&task] { task(); };
    }
    changed_.notify_all();
    return result.get();
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool ready_ = false, stop_ = false;
  std::string failure_;
  int tid_ = 0;
};

}  // namespace quellith::nettest

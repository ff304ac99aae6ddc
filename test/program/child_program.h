// Runs a built program as a child process for start-up tests: its output
// goes to a log file, its environment is the test's own without the
// variables the test manages, and it is killed when the test ends. Include
// from tests only (it pulls in cpp-httplib).
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace quellith::testprogram {

class ChildProgram {
 public:
  // Starts `binary` with `args`. The environment is this process's without
  // the `managed` variables, then `env` ("NAME=value" each, a later entry
  // replacing an earlier one of the same name). With `hide_settings` the
  // program sees an empty /etc/duzed-quellith (a private mount), so no
  // password file of the host reaches it; a non-empty `node_env` is then the
  // only file there, as its node env file (env/duzed-quellith.env).
  ChildProgram(const std::string& binary, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::string& log_path, bool hide_settings,
               const std::vector<std::string_view>& managed, const std::string& node_env = "")
      : log_path_(log_path) {
    std::vector<std::string> argv_text{binary};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (std::find(managed.begin(), managed.end(), name_of(entry)) != managed.end()) continue;
      env_text.emplace_back(entry);
    }
    for (const std::string& entry : env) {
      std::erase_if(env_text, [&](const std::string& e) { return name_of(e) == name_of(entry); });
      env_text.push_back(entry);
    }
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      if (hide_settings) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          _exit(126);
        }
        struct stat st {};
        const bool private_dir = stat("/etc/duzed-quellith", &st) == 0;
        if (private_dir && mount("tmpfs", "/etc/duzed-quellith", "tmpfs", 0, "mode=0755") != 0) {
          _exit(126);
        }
        // Written only into the private mount, never into the host's /etc.
        if (!node_env.empty()) {
          if (!private_dir || mkdir("/etc/duzed-quellith/env", 0755) != 0) _exit(125);
          const int file = open("/etc/duzed-quellith/env/duzed-quellith.env",
                                O_WRONLY | O_CREAT | O_TRUNC, 0644);
          if (file < 0 || write(file, node_env.data(), node_env.size()) !=
                              static_cast<ssize_t>(node_env.size())) {
            _exit(125);
          }
          close(file);
        }
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~ChildProgram() {
    if (!status_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // The exit status, waiting at most `bound` (nullopt when still running).
  std::optional<int> Wait(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!status_) {
      int raw = 0;
      const pid_t done = waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  bool Running() {
    if (status_) return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return false;
    }
    return true;
  }

  // Waits until GET `path` on the loopback `port` answers; false when the
  // program ended first.
  bool WaitServing(int port, const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Running() && std::chrono::steady_clock::now() < until) {
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(std::chrono::seconds(1));
      if (auto reply = client.Get(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Waits until the log holds `text`; false when the program ended first
  // or 30 s passed.
  bool WaitLogged(std::string_view text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (Log().find(text) != std::string::npos) return true;
      if (!Running()) return Log().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Signal(int signal) { kill(pid_, signal); }
  pid_t pid() const { return pid_; }

  std::string Log() const {
    std::ifstream in(log_path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string log_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace quellith::testprogram

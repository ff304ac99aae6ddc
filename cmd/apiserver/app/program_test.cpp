// Runs the built share-quellith-apiserver. Tests that open ports run it in a
// network namespace of this test process's own (needs root), so the fixed
// ports 6060, 10200 and 18080 are free and nothing leaves the machine.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace quellith::apiserver_app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kConfig = R"(database:
  host: 127.0.0.1
  port: 3306
  user: root
  password: "pw-not-for-logs"
  dbname: quellith
  driver: sqlite
)";

// Enters a fresh network namespace with its loopback interface up; false
// when the process may not (not root).
bool IsolateNetwork() {
  static const bool isolated = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
  }();
  return isolated;
}

// A listening socket on all interfaces, holding a port.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(fd_, 4) == 0;
  }
  ~PortHolder() { close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class Program {
 public:
  // Starts the program with `args`; `env` entries are added to (or, with an
  // empty value after "=", replace) this process's environment, from which
  // BRIMVALE_API_SERVER_PORT is always removed first.
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& log_path)
      : log_path_(log_path) {
    std::vector<std::string> argv_text{APISERVER_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("BRIMVALE_API_SERVER_PORT=")) continue;
      env_text.emplace_back(*e);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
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
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Program() {
    if (!status_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  // The exit status, waiting at most `bound` (nullopt when still running).
  std::optional<int> Wait(std::chrono::seconds bound = std::chrono::seconds(30)) {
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

  void Signal(int signal) { kill(pid_, signal); }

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

std::string Get(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  auto reply = client.Get(path);
  return reply ? std::to_string(reply->status) + " " + reply->body : "no reply";
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quellith-apiserver-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void RequireOwnNetwork() {
    if (!IsolateNetwork()) GTEST_SKIP() << "needs root to run the program in its own network";
  }

  std::string WriteConfig(std::string_view text, const std::string& name = "apiserver.yaml") {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  std::unique_ptr<Program> Start(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env = {}) {
    return std::make_unique<Program>(args, env, dir_ + "/run-" + std::to_string(++runs_) + ".log");
  }

  std::string dir_;
  int runs_ = 0;
};

TEST_F(ProgramTest, HelpShowsTheCommandLine) {
  auto program = Start({"--help"});
  ASSERT_EQ(program->Wait(), 0);
  const std::string help = program->Log();
  for (const char* text :
       {"duzed-quellith apiserver which provides rest api interface to other components and user, "
        "apiserver validates and configures data\nfor the api objects which include nodes, jobs, "
        "devices, tasks and networking information.",
        "duzed-quellith-apiserver", "-i,--ip",
        "The apiserver ip, you can set it according to config too.",
        "-p,--port",
        "The apiserver port, you can set it according to config or envoriment "
        "\"BRIMVALE_API_SERVER_PORT\" too.",
        "-c,--config",
        "duzed-quellith apiserver config file. include apiserver database information.",
        "-n,--new-networking",
        "If is true, it will create a new networking and will clear all data from database.",
        "-v,--v"}) {
    EXPECT_THAT(help, HasSubstr(text));
  }
}

TEST_F(ProgramTest, StartFailuresEndWithTheirStatus) {
  RequireOwnNetwork();
  const std::string good = WriteConfig(kConfig);
  std::string no_password(kConfig);
  const size_t line = no_password.find("  password");
  no_password.erase(line, no_password.find('\n', line) + 1 - line);
  const std::string bad = WriteConfig(no_password, "bad.yaml");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string want;
  };
  const Case cases[] = {
      {{}, {}, 1, "Apiserver start failed, config path is nil, please input --config params."},
      {{"--config", ""}, {}, 1, "Apiserver start failed, config path is nil"},
      {{"--bogus"}, {}, 1, "--bogus"},
      {{"-p", "abc", "-c", good}, {}, 1, "abc"},
      {{"-c", dir_ + "/absent.yaml"}, {}, 255, "LoadConfig failed, error="},
      {{"-c", bad}, {}, 255, "database.password is required"},
      {{"-c", good}, {"BRIMVALE_API_SERVER_PORT=abc"}, 255,
       "paser env BRIMVALE_API_SERVER_PORT error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto program = Start(c.args, c.env);
    EXPECT_EQ(program->Wait(), c.status);
    EXPECT_THAT(program->Log(), HasSubstr(c.want));
  }
}

TEST_F(ProgramTest, PortComesFromFileThenFlagThenEnvironmentThenDefault) {
  RequireOwnNetwork();
  struct Case {
    int file_port;
    std::vector<std::string> args, env;
    int want;
  };
  const Case cases[] = {
      {9000, {"--port", "8000"}, {"BRIMVALE_API_SERVER_PORT=9100"}, 9000},
      {0, {"-p", "8000"}, {"BRIMVALE_API_SERVER_PORT=9100"}, 8000},
      {0, {"--ip", "203.0.113.9", "-n"}, {"BRIMVALE_API_SERVER_PORT=9100"}, 9100},
      {0, {}, {}, 18080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string text(kConfig);
    if (c.file_port != 0) text = "port: " + std::to_string(c.file_port) + "\n" + text;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-c", WriteConfig(text), "-v", "5"});
    auto program = Start(args, c.env);
    ASSERT_TRUE(program->WaitServing(c.want, "/")) << program->Log();
    // The API port serves an empty route table for now.
    EXPECT_THAT(Get(c.want, "/duzed-quellith/api/resources/nodes"), HasSubstr("404"));
    ASSERT_TRUE(program->WaitServing(10200, "/heartbeat"));
    EXPECT_THAT(Get(10200, "/heartbeat"), HasSubstr(R"(200 {"status":"running","uptime":")"));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0);
    const std::string log = program->Log();
    EXPECT_THAT(log, HasSubstr("Apiserver healthy running, please check by: curl -X GET "
                               "http://127.0.0.1:10200/heartbeat"));
    EXPECT_THAT(log, HasSubstr("Received an interrupt signal. Canceling all operations..."));
    EXPECT_THAT(log, HasSubstr("Apiserver stopped."));
    EXPECT_THAT(log, Not(HasSubstr("pw-not-for-logs")));
  }
}

TEST_F(ProgramTest, BusyHeartbeatOrApiPortEndsWithStatus1) {
  RequireOwnNetwork();
  const std::string config = WriteConfig(kConfig);
  struct Case {
    int port;
    std::string want;
  };
  const Case cases[] = {
      {10200, "failed to start heartbeat service: listen tcp :10200: "},
      {18080, "Apiserver start failed, listen tcp :18080: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    PortHolder holder(c.port);
    ASSERT_TRUE(holder.ok());
    auto program = Start({"-c", config});
    EXPECT_EQ(program->Wait(), 1);
    EXPECT_THAT(program->Log(), HasSubstr(c.want));
  }
}

TEST_F(ProgramTest, BusyDiagnosticsPortOnlyLogsAndInterruptStopsCleanly) {
  RequireOwnNetwork();
  {
    // With the port free, the diagnostics pages answer on loopback.
    auto program = Start({"-c", WriteConfig(kConfig)});
    ASSERT_TRUE(program->WaitServing(18080, "/"));
    EXPECT_THAT(Get(6060, "/debug/pprof/"), HasSubstr("uptime: "));
    EXPECT_THAT(Get(6060, "/debug/pprof/threads"), HasSubstr("heartbeat"));
    EXPECT_THAT(Get(6060, "/debug/pprof/status"), HasSubstr("VmRSS"));
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(), 0);
  }
  PortHolder holder(6060);
  ASSERT_TRUE(holder.ok());
  auto program = Start({"-c", WriteConfig(kConfig)});
  ASSERT_TRUE(program->WaitServing(18080, "/")) << program->Log();
  EXPECT_THAT(program->Log(), HasSubstr("[info] listen tcp 127.0.0.1:6060: "));
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(), 0);
}

}  // namespace
}  // namespace quellith::apiserver_app

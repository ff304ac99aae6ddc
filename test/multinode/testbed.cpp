#include "test/multinode/testbed.h"
#include "util/result/result.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quellith::testbed {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSwitch = "sw";
constexpr std::string_view kBridge = "br0";
constexpr std::string_view kEtcRoot = "/etc/netns";
constexpr std::string_view kSettingsDir = "/etc/duzed-quellith";

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

bool ProcessAlive(int pid) { return kill(pid, 0) == 0 || errno == EPERM; }

void WriteFile(const fs::path& path, std::string_view text, fs::perms mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  fs::permissions(path, mode);
}

// Removes the namespaces and settings of beds whose process is gone.
void RemoveLeftovers() {
  auto listed = RunCommand({"ip", "netns", "list"});
  if (!listed) return;
  std::istringstream lines(*listed);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind("ql", 0) != 0) continue;
    const auto dash = name.find('-');
    if (dash == std::string::npos) continue;
    int pid = 0;
    try {
      pid = std::stoi(name.substr(2, dash - 2));
    } catch (...) {
      continue;
    }
    if (pid <= 0 || ProcessAlive(pid)) continue;
    (void)RunCommand({"ip", "netns", "delete", name});
    std::error_code ignored;
    fs::remove_all(fs::path(kEtcRoot) / name, ignored);
    fs::remove_all(fs::path("/tmp") / name.substr(0, dash), ignored);
  }
}

std::string ApiServerConfig(const std::string& state_dir) {
  return "port: 18080\n"
         "database:\n"
         "  driver: sqlite\n"
         "  directory: " +
         state_dir +
         "/sqlitedb\n"
         "  host: 127.0.0.1\n"
         "  port: 3306\n"
         "  user: quellith\n"
         "  password: unused\n"
         "  dbname: duzed_quellith\n";
}

bool TcpAnswers(const std::string& ip, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// A plain GET over one connection; true on an HTTP 200 status line.
bool HeartbeatAnswers(const std::string& ip, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET /heartbeat HTTP/1.1\r\nHost: " + ip + "\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[64] = {};
      const ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
      ok = n > 0 &&
           std::string_view(buffer, static_cast<size_t>(n)).find(" 200") != std::string_view::npos;
    }
  }
  close(fd);
  return ok;
}

std::string Tail(const std::string& text, size_t bytes = 4000) {
  return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

}  // namespace

Result<std::string> RunCommand(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe failed"));
  std::vector<std::string> copy = argv;
  auto args = CStrings(copy);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string output = ReadAll(pipe_fds[0]);
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  return std::unexpected(line + " failed (status " +
                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                         "): " + output);
}

TestBed::TestBed(std::string prefix, std::vector<NodeSpec> nodes, std::string admin_password)
    : prefix_(std::move(prefix)),
      root_("/tmp/" + prefix_),
      nodes_(std::move(nodes)),
      admin_password_(std::move(admin_password)) {}

Result<std::unique_ptr<TestBed>> TestBed::Create(std::vector<NodeSpec> nodes,
                                                 std::string admin_password) {
  if (geteuid() != 0) return std::unexpected(std::string("the multi-node test bed needs root"));
  RemoveLeftovers();
  // ip netns exec mounts the node's folder over this one, which must exist.
  std::error_code ignored;
  fs::create_directories(kSettingsDir, ignored);
  std::unique_ptr<TestBed> bed(
      new TestBed("ql" + std::to_string(getpid()), std::move(nodes), std::move(admin_password)));
  if (auto built = bed->Build(); !built) return ErrorOf(built);
  return bed;
}

Outcome TestBed::Build() {
  const std::string sw = Namespace(kSwitch);
  std::vector<std::vector<std::string>> commands = {
      {"ip", "netns", "add", sw},
      {"ip", "-n", sw, "link", "set", "lo", "up"},
      {"ip", "-n", sw, "link", "add", std::string(kBridge), "type", "bridge"},
      {"ip", "-n", sw, "link", "set", std::string(kBridge), "up"},
  };
  int index = 0;
  for (const NodeSpec& node : nodes_) {
    const std::string ns = Namespace(node.name);
    const std::string port = "p" + std::to_string(index++);
    commands.push_back({"ip", "netns", "add", ns});
    commands.push_back({"ip", "-n", ns, "link", "set", "lo", "up"});
    commands.push_back({"ip", "link", "add", "eth0", "netns", ns, "type", "veth", "peer", "name",
                        port, "netns", sw});
    commands.push_back({"ip", "-n", sw, "link", "set", port, "master", std::string(kBridge)});
    commands.push_back({"ip", "-n", sw, "link", "set", port, "up"});
    commands.push_back({"ip", "-n", ns, "addr", "add", node.ip + "/24", "dev", "eth0"});
    commands.push_back({"ip", "-n", ns, "link", "set", "eth0", "up"});
  }
  for (const auto& command : commands) {
    if (auto done = RunCommand(command); !done) {
      TearDown();
      return ErrorOf(done);
    }
  }
  for (const NodeSpec& node : nodes_) {
    const fs::path etc = EtcDir(node.name);
    const std::string state = StateDir(node.name);
    fs::create_directories(state);
    fs::permissions(state, fs::perms::owner_all);
    WriteFile(etc / "env/duzed-quellith.env",
              "NODE_IP=" + node.ip + "\nNODE_TYPE=" + node.node_type +
                  "\nVerification_Code=" + node.verification_code + "\nNETWORK_CARD=eth0\n",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    WriteFile(etc / "secret/admin-password", admin_password_,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(etc / "secret", fs::perms::owner_all);
    WriteFile(etc / "apiserver.yaml", ApiServerConfig(state),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  return {};
}

TestBed::~TestBed() { TearDown(); }

void TestBed::TearDown() {
  for (auto& [handle, process] : processes_) {
    if (process.status == -1 && process.pid > 0) Stop(handle, std::chrono::seconds(3));
  }
  for (const NodeSpec& node : nodes_) {
    (void)RunCommand({"ip", "netns", "delete", Namespace(node.name)});
    std::error_code ignored;
    fs::remove_all(fs::path(kEtcRoot) / Namespace(node.name), ignored);
  }
  (void)RunCommand({"ip", "netns", "delete", Namespace(kSwitch)});
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string TestBed::Namespace(std::string_view node) const {
  return prefix_ + "-" + std::string(node);
}

const NodeSpec* TestBed::Find(std::string_view node) const {
  for (const NodeSpec& n : nodes_) {
    if (n.name == node) return &n;
  }
  return nullptr;
}

std::string TestBed::EtcDir(std::string_view node) const {
  return std::string(kEtcRoot) + "/" + Namespace(node) + "/duzed-quellith";
}

std::string TestBed::StateDir(std::string_view node) const {
  return root_ + "/" + std::string(node);
}

std::string TestBed::Ip(std::string_view node) const {
  const NodeSpec* spec = Find(node);
  return spec == nullptr ? std::string() : spec->ip;
}

std::string TestBed::NodeType(std::string_view node) const {
  const NodeSpec* spec = Find(node);
  return spec == nullptr ? std::string() : spec->node_type;
}

Result<int> TestBed::Run(std::string_view node, std::vector<std::string> argv,
                         std::vector<std::string> env) {
  const NodeSpec* spec = Find(node);
  if (spec == nullptr) return std::unexpected("no node " + std::string(node));
  env.insert(env.begin(), spec->env.begin(), spec->env.end());
  const int handle = next_handle_++;
  Process process;
  process.log_path = root_ + "/" + std::string(node) + "-" + std::to_string(handle) + ".log";
  std::vector<std::string> full = {"ip", "netns", "exec", Namespace(node)};
  full.insert(full.end(), argv.begin(), argv.end());
  auto args = CStrings(full);
  env.insert(env.begin(), "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  auto envp = CStrings(env);
  const int out = open(process.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0)
    return std::unexpected("open " + process.log_path + " failed: " + std::strerror(errno));
  process.pid = fork();
  if (process.pid == 0) {
    // A group of its own: a stop reaches the program and nothing else.
    setpgid(0, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve("/usr/bin/ip", args.data(), envp.data());
    execve("/sbin/ip", args.data(), envp.data());
    _exit(127);
  }
  close(out);
  if (process.pid < 0) return std::unexpected(std::string("fork failed"));
  setpgid(process.pid, process.pid);  // also here, so a stop right away finds the group
  processes_[handle] = process;
  return handle;
}

Result<int> TestBed::StartApiServer(std::string_view node, std::vector<std::string> extra_args,
                                    std::chrono::milliseconds wait) {
  std::vector<std::string> argv = {APISERVER_BINARY, "--config",
                                   "/etc/duzed-quellith/apiserver.yaml"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  auto handle = Run(node, argv);
  if (!handle) return handle;
  const std::string ip = Ip(node);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Process& process = processes_[*handle];
    int status = 0;
    if (waitpid(process.pid, &status, WNOHANG) == process.pid) {
      process.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return std::unexpected("the API server of " + std::string(node) + " ended with status " +
                             std::to_string(process.status) + ":\n" + Tail(Log(*handle)));
    }
    auto ready = InNode(node, [&] {
      return HeartbeatAnswers(ip, kApiServerHeartbeatPort) && TcpAnswers(ip, kApiPort);
    });
    if (ready && *ready) return handle;
    if (std::chrono::steady_clock::now() > deadline) {
      Stop(*handle);
      return std::unexpected("the API server of " + std::string(node) + " did not answer:\n" +
                             Tail(Log(*handle)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int TestBed::Stop(int handle, std::chrono::milliseconds grace) {
  auto found = processes_.find(handle);
  if (found == processes_.end()) return -1;
  Process& process = found->second;
  if (process.status != -1) return process.status;
  // The program leads its own group (Run); the group's id is its pid.
  const auto signal_group = [&](int sig) {
    if (kill(-process.pid, sig) != 0) kill(process.pid, sig);
  };
  signal_group(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(process.pid, &status, WNOHANG);
    if (done == process.pid) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      signal_group(SIGKILL);
      waitpid(process.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  process.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return process.status;
}

std::string TestBed::Log(int handle) const {
  auto found = processes_.find(handle);
  if (found == processes_.end()) return {};
  std::ifstream in(found->second.log_path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<int> TestBed::Handles() const {
  std::vector<int> handles;
  for (const auto& [handle, process] : processes_) handles.push_back(handle);
  return handles;
}

int TestBed::Pid(int handle) const {
  auto found = processes_.find(handle);
  return found == processes_.end() ? -1 : found->second.pid;
}

Outcome TestBed::RunInNode(std::string_view node, const std::function<void()>& fn) {
  const std::string path = "/var/run/netns/" + Namespace(node);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + " failed: " + std::strerror(errno));
  std::string failure;
  // setns changes only the calling thread's namespace: a thread of its own
  // keeps the test's other threads on the host.
  std::thread worker([&] {
    if (setns(fd, CLONE_NEWNET) != 0) {
      failure = "setns " + path + " failed: " + std::strerror(errno);
      return;
    }
    fn();
  });
  worker.join();
  close(fd);
  if (!failure.empty()) return std::unexpected(failure);
  return {};
}

}  // namespace quellith::testbed

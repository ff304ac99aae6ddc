// Runs the built qlctl: statuses, streams and texts of whole command lines.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "pkg/cli/homeconfig/testing/home_fixture.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::qlctl_app {
namespace {

using cli::homeconfig::testing::DistinctLoopback;
using cli::homeconfig::testing::TempDir;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;
using ::testing::HasSubstr;
using ::testing::Not;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string home = "/nonexistent-home";
  std::string input;  // standard input
  int uid = -1;       // run as this user, -1 as the test's own
};

// Runs qlctl with the arguments in a small environment of its own.
Ran RunQlctl(const std::vector<std::string>& args, const RunOptions& options = {}) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return {};
  }
  std::vector<std::string> env_texts = {"HOME=" + options.home, "PATH=/usr/bin:/bin"};
  std::vector<char*> argv{const_cast<char*>(QLCTL_BINARY)};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (options.uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(options.uid) != 0 ||
                             ::setuid(options.uid) != 0)) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!options.input.empty()) {
    [[maybe_unused]] auto put = ::write(in[1], options.input.data(), options.input.size());
  }
  ::close(in[1]);
  Ran ran;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open_fds = 2;
  while (open_fds > 0 && ::poll(fds, 2, 30000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

constexpr const char* kRootHelp = "duzed-quellith cli command for manage share-quellith resources.";
constexpr const char* kConfigHelp = "duzed-quellith manage default home-config cli command.";
constexpr const char* kDownloadHelp =
    "duzed-quellith download home config cli command, download config from apiserver for local "
    "node's home-path.";
constexpr const char* kJobsHelp = "duzed-quellith manage jobs cli command.";
constexpr const char* kNoUser =
    "Failed to download config: please input params --user-name(-u) or use --help.\n";

TEST(QlctlProgram, CommandLines) {
  enum Stream { kOut, kErr };
  struct Case {
    std::vector<std::string> args;
    int status;
    Stream stream;     // where the text is; the other stream stays empty
    std::string text;  // a part of that stream, or all of it when `whole`
    bool whole = false;
  };
  const Case cases[] = {
      {{}, 0, kOut, kRootHelp},
      {{"-h"}, 0, kOut, kRootHelp},
      {{"config"}, 0, kOut, kConfigHelp},
      {{"cfg", "bogus"}, 0, kOut, kConfigHelp},
      {{"config", "--help"}, 0, kOut, "download"},
      {{"bogus"}, 1, kErr, "bogus"},
      {{"config", "--bogus"}, 1, kErr, "--bogus"},
      {{"config", "download", "--bogus"}, 1, kErr, "--bogus"},
      {{"c", "dl", "-h"}, 0, kOut, kDownloadHelp},
      {{"help", "config", "download"}, 0, kOut, kDownloadHelp},
      {{"help", "bogus"}, 1, kErr, "bogus"},
      {{"completion", "bash"}, 0, kOut, "complete -F _qlctl qlctl"},
      {{"completion", "fish"}, 1, kErr, "fish"},
      {{"c", "dl"}, 2, kOut, kNoUser, true},
      {{"config", "download", "extra", "words"}, 2, kOut, kNoUser, true},
      {{"config", "load", "-u", "bob", "-p", "pw-12345678", "-i", "host.example"},
       2,
       kOut,
       "Failed to download config: host.example is invalid ip address.\n",
       true},
      // A cause that echoes a control character shows it escaped.
      {{"config", "load", "-u", "bob", "-p", "pw-12345678", "-i", "\x1b[2J\x1b[Hhost\rx"},
       2,
       kOut,
       "Failed to download config: \\x1b[2J\\x1b[Hhost\\x0dx is invalid ip address.\n",
       true},
      {{"c", "g", "-i", "127.0.0.1", "-u", "bob"},
       2,
       kOut,
       "Failed to generate config: exec generate home config failed, please input params ip, "
       "user-name and password.\n",
       true},
      {{"c", "g", "--ip"}, 1, kErr, "--ip"},
      {{"c", "g", "-p", "pw-12345678", "--password-stdin"}, 1, kErr, "--password-stdin"},
      {{"c", "up", "-u"}, 1, kErr, "--user-name"},
      {{"j"}, 0, kOut, kJobsHelp},
      {{"jobs"}, 0, kOut, kJobsHelp},
      {{"jobs", "foo"}, 0, kOut, kJobsHelp},
      {{"jobs", "create", "--cpu"}, 1, kErr, "--cpu"},
      {{"jobs", "delete", "-n", "\"a"}, 1, kErr, "unterminated quote"},
      {{"jobs", "ls", "-o", "wide", "--bogus"}, 1, kErr, "--bogus"},
      // Refused before the home configuration is read: no "Failed to find".
      {{"job", "c", "-n", "x", "--conditions", "a=b=c"},
       2,
       kOut,
       "Failed to create jobs: parse input params --conditions failed, please intput format like: "
       "--conditions=\"k1=v1,k2=v2\" .\n",
       true},
      {{"j", "c", "-n", "x", "-u", "abc"},
       2,
       kOut,
       "Failed to create jobs: parse input params --cpu failed, "},
      {{"jobs", "c"},
       2,
       kOut,
       "Failed to create jobs: exec create job command failed, please input params --help.\n",
       true},
      {{"jobs", "del"},
       2,
       kOut,
       "Failed to delete jobs: exec job delete cli command failed, please input --help params.\n",
       true},
      {{"jobs", "desc", "-f", "json"},
       2,
       kOut,
       "Failed to describe jobs: exec job describe cli command failed, please input --name params "
       "or -h to help.\n",
       true},
      {{"net", "del"},
       2,
       kOut,
       "Failed to delete networking: exec delete node command failed, please input params "
       "--node-ip or --help.\n",
       true},
      {{"networkings", "del", "-i", "10.0.0.1", "-t", "edge"},
       2,
       kOut,
       "Failed to delete networking: exec delete node command failed, your input "
       "--node-type=edge error, node type must in [\"server\", \"end-side\"], please check.\n",
       true},
      {{"networking", "add", "-m", "x"}, 1, kErr, "--node-num"},
      {{"net", "ls", "-c", "/nonexistent/qlctl-config"}, 2, kOut, "Failed to list networking: "},
      {{"n", "t"},
       2,
       kOut,
       "Failed to taints nodes: exec node taints cli command failed, please input node --ip "
       "params.\n",
       true},
      {{"node", "lbs", "-i", "node-7", "-a", "a=b"},
       2,
       kOut,
       "Failed to labels nodes: exec node labels cli command failed, validate ip=node-7 format "
       "error.\n",
       true},
      {{"d", "desc"},
       2,
       kOut,
       "Failed to describe devices: exec device describe cli command failed, please input --uuid "
       "params or -h to help.\n",
       true},
      {{"t", "des", "-f", "json"},
       2,
       kOut,
       "Failed to describe tasks: exec task describe cli command failed, please input --name "
       "params or -h to help.\n",
       true},
      {{"nodes", "describe"},
       2,
       kOut,
       "Failed to describe nodes: exec node describe cli command failed, please input --ip "
       "params or -h to help.\n",
       true},
      {{"to", "del"},
       2,
       kOut,
       "Failed to delete tokens: exec tokens delete cli command failed, please input --help "
       "params.\n",
       true},
      {{"tokens", "d", "-n", "t1,admin-token"},
       2,
       kOut,
       "Failed to delete tokens: exec tokens delete cli command failed, brimvale-admin token "
       "cannot been deleted.\n",
       true},
      {{"u", "del", "-u", "bob,admin", "-d"},
       2,
       kOut,
       "Failed to delete users: exec users delete cli command failed, brimvale-admin user cannot "
       "been deleted.\n",
       true},
      {{"s", "c", "-u", "bob"},
       2,
       kOut,
       "Failed to create secrets: create secrets failed, please input --user-name and --password "
       "params.\n",
       true},
      {{"to", "desc", "-f", "json"},
       2,
       kOut,
       "Failed to describe tokens: exec token describe cli command failed, please input --name "
       "params or -h to help.\n",
       true},
      {{"e", "c", "-s", "ops@example.com"},
       2,
       kOut,
       "Failed to create emails: create alert email by command failed, please input params "
       "--password, which is sender's email password or token..\n",
       true},
      // -c is the configuration, -C the copy list, -P the port, -S the server.
      {{"email", "update", "-s", "a@b", "-p", "pw-12345678", "-r", "r@x", "-C", "c@x", "-S", "mx",
        "-P", "25", "-c", "/nonexistent-config"},
       2,
       kOut,
       "Failed to update emails: update alert email by command failed, parse cli config failed, "
       "find configuration /nonexistent-config failed, there is no such file.\n",
       true},
      {{"e", "c", "-P", "smtp"}, 1, kErr, "smtp"},
      {{"ut", "t"},
       2,
       kOut,
       "Failed to top utilization: find configuration /nonexistent-home/.duzed-quellith/config "
       "failed, there is no such file\n",
       true},
      {{"util", "top", "-h"}, 0, kOut, "--sort-metric"},
      {{"svc", "r", "-h"},
       0,
       kOut,
       "duzed-quellith services reset cli command, it will clear all data from db"},
      {{"svc", "r", "-T"}, 1, kErr, "--net-type"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.args) line += arg + " ";
    const Ran ran = RunQlctl(c.args);
    EXPECT_EQ(ran.status, c.status) << line << "\n" << ran.out << ran.err;
    const std::string& shown = c.stream == kOut ? ran.out : ran.err;
    const std::string& other = c.stream == kOut ? ran.err : ran.out;
    if (c.whole) {
      EXPECT_EQ(shown, c.text) << line;
    } else {
      EXPECT_THAT(shown, HasSubstr(c.text)) << line;
    }
    EXPECT_EQ(other, "") << line;
    EXPECT_THAT(ran.out + ran.err, Not(HasSubstr("pw-12345678"))) << line;
  }
  // The help command prints what -h prints.
  EXPECT_EQ(RunQlctl({"help", "config", "download"}).out, RunQlctl({"config", "dl", "-h"}).out);
  EXPECT_EQ(RunQlctl({"help", "config"}).out, RunQlctl({"config"}).out);
}

TEST(QlctlProgram, CompletionScriptCompletes) {
  TempDir dir;
  const std::string script = (dir.path() / "qlctl.bash").string();
  cli::homeconfig::testing::WriteFile(script, RunQlctl({"completion", "bash"}).out);
  struct Case {
    std::string words;  // the command line so far, the last word being completed
    std::string expected;
  };
  const Case cases[] = {
      {"qlctl co", "config completion"},
      {"qlctl config d", "download down dl"},
      {"qlctl c dl --us", "--user-name"},
      {"qlctl cfg generate --password", "--password --password-stdin"},
  };
  for (const auto& c : cases) {
    const std::string program = "source " + script + "; COMP_WORDS=(" + c.words +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _qlctl; "
                                "echo \"${COMPREPLY[*]}\"";
    const Ran ran = [&] {
      std::string command = "bash -c '" + program + "'";
      Ran result;
      FILE* pipe = ::popen(command.c_str(), "r");
      if (pipe == nullptr) return result;
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) result.out += buffer;
      result.status = ::pclose(pipe);
      return result;
    }();
    EXPECT_EQ(ran.out, c.expected + "\n") << c.words;
  }
}

// Output printed before a failure stays above the failure line; the
// password given on standard input shows nowhere.
TEST(QlctlProgram, PartialOutputStaysAboveTheFailureLine) {
  const std::string address = DistinctLoopback();
  RecordingServer server(address, 18080);
  if (!server.ok()) GTEST_SKIP() << "cannot listen on " << address << ":18080";
  server.Reply("/duzed-quellith/api/oauth/tokens", 200, OkEnvelope("null"));
  TempDir home;
  const Ran ran = RunQlctl({"config", "gen", "-i", address, "-u", "bob", "--password-stdin"},
                           {.home = home.path().string(), .input = "pw-12345678\n"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out,
            "generate home config success.\n"
            "Failed to generate config: exec generate home config failed, get tokens from "
            "database failed.\n");
  EXPECT_THAT(ran.err, Not(HasSubstr("pw-12345678")));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0].body, HasSubstr(R"("password":"pw-12345678")"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".duzed-quellith" / "config"));
}

// Only root may prove the administrator by the password file: any other
// user without a password fails before any request.
TEST(QlctlProgram, AdminDownloadAsAnotherUserSendsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  struct stat st {};
  const char* file = "/etc/duzed-quellith/secret/admin-password";
  if (::stat(file, &st) == 0 && (st.st_mode & S_IROTH) != 0) {
    GTEST_SKIP() << file << " is readable by everyone";
  }
  const std::string address = DistinctLoopback();
  RecordingServer server(address, 18080);
  if (!server.ok()) GTEST_SKIP() << "cannot listen on " << address << ":18080";
  const Ran ran = RunQlctl({"config", "download", "-u", "admin", "-i", address},
                           {.home = "/nonexistent-home", .uid = 65534});
  if (ran.status == 127) GTEST_SKIP() << "the program is not executable by uid 65534";
  EXPECT_EQ(ran.status, 2);
  EXPECT_THAT(ran.out, ::testing::StartsWith(std::string("Failed to download config: cannot read "
                                                         "the administrator password from ") +
                                             file));
  EXPECT_THAT(ran.out, HasSubstr("run as root"));
  EXPECT_TRUE(server.Requests().empty());
}

// -c names the home configuration the listings read; passwords and mail
// credentials read from standard input show nowhere, even when the server
// echoes them in its refusal.
TEST(QlctlProgram, AccountAndEmailCommands) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  TempDir dir;
  const std::string config = (dir.path() / "other.yaml").string();
  cli::homeconfig::testing::WriteFile(
      config, "server: 127.0.0.1\nport: " + std::to_string(server.port()) + "\ntoken: other-tok\n");
  const std::vector<std::vector<std::string>> listings = {{"to", "ls", "-c", config},
                                                          {"to", "desc", "-n", "x", "-c", config},
                                                          {"u", "ls", "-c", config}};
  for (const auto& args : listings) {
    server.ClearRequests();
    const Ran ran = RunQlctl(args);
    EXPECT_EQ(ran.status, 2) << args[0];  // the server's null data is no listing
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].query, "token=other-tok") << args[0];
  }

  const std::string refusal = "refused pw-12345678 and mail-secret-42";
  server.ReplyToAll(200, clientset::testing::ErrorEnvelope(-1, refusal));
  server.Reply("/duzed-quellith/api/oauth/tokens/validate", 200, OkEnvelope("null"));
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {{"u", "c", "-u", "bob", "--password-stdin", "-c", config}, "pw-12345678\n"},
      {{"to", "c", "-u", "bob", "--password-stdin", "-c", config}, "pw-12345678\n"},
      {{"e", "c", "-s", "a@b", "-r", "r@x", "--password-stdin", "-c", config}, "mail-secret-42\n"},
  };
  for (const auto& c : cases) {
    const Ran ran = RunQlctl(c.args, {.input = c.input});
    EXPECT_EQ(ran.status, 2) << c.args[0];
    EXPECT_THAT(ran.out, HasSubstr("refused ")) << c.args[0];
    const std::string secret = c.input.substr(0, c.input.size() - 1);
    EXPECT_THAT(ran.out + ran.err, Not(HasSubstr(secret))) << c.args[0];
    EXPECT_THAT(server.Requests().back().body, HasSubstr(secret));  // but it was sent
  }
}

// With no API server on this machine the service command fails with the
// client's connection error.
TEST(QlctlProgram, ServicesWithoutAnApiServer) {
  RecordingServer probe("127.0.0.1", 18080);
  if (!probe.ok()) GTEST_SKIP() << "something listens on 127.0.0.1:18080";
  probe.Stop();
  const Ran ran = RunQlctl({"svc", "o"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_THAT(ran.out,
              ::testing::StartsWith("Failed to open services: Post \"http://127.0.0.1:18080/"));
  EXPECT_THAT(ran.out, HasSubstr("connection refused"));
  EXPECT_EQ(ran.err, "");
}

}  // namespace
}  // namespace quellith::qlctl_app

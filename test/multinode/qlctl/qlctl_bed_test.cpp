// qlctl end to end: every command group against the unmodified programs.
//
// Node A is a namespace of the bed running the API server, networking
// daemon, agent (on the stand-in device library with two GPUs) and
// scheduler, its service control pointed at the recording systemctl; node
// B runs the same four programs and serves the networking cases only.
// qlctl runs inside A as root or as an unprivileged user, each with a home
// directory of its own. The cases change state and run in the order
// written, as one test on one bed; each row of a table is one command line
// with the status and output it must give. Waits poll the state they need
// with a bound and say what they last saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pkg/apiserver/healthz/healthz.h"
#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"
#include "test/systemctl/recording_systemctl.h"

namespace quellith::testbed {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;

constexpr const char* kA = "198.18.0.71";
constexpr const char* kB = "198.18.0.72";
// Distinct texts, so that a leak of any of them into a log is found.
constexpr const char* kAdminPassword = "E2e-admin-Pw-4711";
constexpr const char* kAlicePassword = "alice-Secret-9313";
constexpr const char* kAliceNewPassword = "alice-Secret-9314";
constexpr const char* kMailCredential = "mail-Cred-55821";
constexpr unsigned kNobody = 65534;
constexpr const char* kDaemons[] = {"share-quellith-networking", "share-quellith-agent",
                                    "share-quellith-scheduler"};

// Two GPUs of one maker, with fixed utilization: core 20 and 40, memory 10
// and 30 (averages 30 and 20).
constexpr const char* kDevices =
    "count 2\n"
    "device 0 vendor Example Devices\n"
    "device 0 model EX-1\n"
    "device 0 uuid 6f1c2d3e-0000-4000-8000-00000000e2e0\n"
    "device 0 type 1\n"
    "device 0 memory 17179869184 1073741824 16106127360\n"
    "device 0 utilization 20 10\n"
    "device 0 sharing 1\n"
    "device 0 platform-name Example Compute\n"
    "device 0 platform-vendor Example Devices\n"
    "device 0 platform-driver-version 2.1.0\n"
    "device 1 vendor Example Devices\n"
    "device 1 model EX-1\n"
    "device 1 uuid 6f1c2d3e-0000-4000-8000-00000000e2e1\n"
    "device 1 type 1\n"
    "device 1 memory 17179869184 2147483648 15032385536\n"
    "device 1 utilization 40 30\n"
    "device 1 sharing 1\n"
    "device 1 platform-name Example Compute\n"
    "device 1 platform-vendor Example Devices\n"
    "device 1 platform-driver-version 2.1.0\n";
constexpr const char* kUuid0 = "6f1c2d3e-0000-4000-8000-00000000e2e0";
constexpr const char* kUuid1 = "6f1c2d3e-0000-4000-8000-00000000e2e1";

enum class Who { kRoot, kUser };

// One expectation on a run's output.
struct Expect {
  enum Kind { kLine, kMatch, kHas, kErr, kNot } kind;
  std::string text;
};
// A whole line of standard output, exactly.
Expect Line(std::string text) { return {Expect::kLine, std::move(text)}; }
// A whole line of standard output matching the pattern (ECMAScript).
Expect Match(std::string pattern) { return {Expect::kMatch, std::move(pattern)}; }
// Standard output contains the text (the parser's own help layout).
Expect Has(std::string text) { return {Expect::kHas, std::move(text)}; }
// Standard error contains the text.
Expect Err(std::string text) { return {Expect::kErr, std::move(text)}; }
// Neither stream contains the text.
Expect Not(std::string text) { return {Expect::kNot, std::move(text)}; }

// The pattern of a literal text.
std::string Q(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\/])");
  return std::regex_replace(text, special, R"(\$&)");
}

struct Case {
  std::string line;  // the arguments after qlctl, blank-separated
  int status = 0;    // 0 done or help, 1 command line refused, 2 failed
  std::vector<Expect> expect;
  Who who = Who::kRoot;
  std::string input;              // standard input
  std::vector<std::string> args;  // in place of `line`, for arguments holding blanks
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<std::string> Lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool AnyLine(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  const auto lines = Lines(text);
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return std::regex_match(l, re); });
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sanitizer settings of this run, handed on to every program started.
std::vector<std::string> SanitizerEnv() {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

class QlctlEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u)
        << "the qlctl end-to-end suite must run as root: it makes network namespaces, mounts "
           "each node's settings and drops privileges for the unprivileged user's runs";
    char dir[] = "/tmp/quellith-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(RootHome());
    fs::permissions(RootHome(), fs::perms::owner_all);
    fs::create_directories(UserHome());
    ASSERT_EQ(chown(UserHome().c_str(), kNobody, kNobody), 0);
    fs::permissions(UserHome(), fs::perms::owner_all);
    // A copy the unprivileged user can reach wherever the build lives.
    fs::copy_file(QLCTL_BINARY, Client());
    fs::permissions(Client(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);

    auto bed = TestBed::Create({{"a", kA}, {"b", kB}}, kAdminPassword);
    ASSERT_TRUE(bed.has_value()) << bed.error();
    bed_ = std::move(*bed);
    // Every unit runs: "open" then leaves the node as it is.
    for (const char* unit : {"share-quellith-apiserver", "share-quellith-networking",
                             "share-quellith-agent", "share-quellith-scheduler"}) {
      systemd_.SetState(unit, true, true);
    }
    {
      std::ofstream config(bed_->EtcDir("a") + "/apiserver.yaml", std::ios::app);
      config << "platform:\n"
             << "  systemctl: " << systemd_.SystemctlPath() << "\n"
             << "  sudo: " << systemd_.SudoPath() << "\n";
    }
    for (const char* node : {"a", "b"}) StartNode(node);
  }

  void TearDown() override {
    bed_.reset();  // stops every program it started, removes namespaces and files
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
    std::cout << "qlctl end-to-end cases:\n";
    for (const auto& line : report_) std::cout << "  " << line << "\n";
  }

  std::string RootHome() const { return dir_ + "/root"; }
  std::string UserHome() const { return dir_ + "/user"; }
  std::string Client() const { return dir_ + "/qlctl"; }

  void StartNode(const std::string& node) {
    const std::string ip = bed_->Ip(node);
    const std::string devices = bed_->StateDir(node) + "/devices.txt";
    std::ofstream(devices) << kDevices;
    auto api = bed_->StartApiServer(node, {"-v", "5"});
    ASSERT_TRUE(api.has_value()) << api.error();
    programs_.push_back(*api);
    const std::vector<std::string> common = {"-i", ip, "-t", "server", "-s", "1", "-v", "5"};
    auto start = [&](const char* binary, std::vector<std::string> extra,
                     std::vector<std::string> env) {
      std::vector<std::string> argv = {binary};
      argv.insert(argv.end(), common.begin(), common.end());
      argv.insert(argv.end(), extra.begin(), extra.end());
      auto sanitizers = SanitizerEnv();
      env.insert(env.end(), sanitizers.begin(), sanitizers.end());
      auto handle = bed_->Run(node, argv, env);
      ASSERT_TRUE(handle.has_value()) << handle.error();
      programs_.push_back(*handle);
    };
    // The networking daemon registers the node before it answers, then
    // the agent and the scheduler find the member list in place.
    start(NETWORKING_BINARY, {}, {});
    start(AGENT_BINARY, {"-x"},
          {"BRIMVALE_DRAXA_FILE=" + devices, std::string("LD_LIBRARY_PATH=") + DRAXA_LIBRARY_DIR});
    start(SCHEDULER_BINARY, {}, {});
    const bool ready = WaitUntil([&] {
      auto state = bed_->InNode(node, [&] { return healthz::CheckAllServersHealthz(ip).state; });
      return state && *state == healthz::kStateReady;
    });
    ASSERT_TRUE(ready) << node << " never answered on all four heartbeats\n" << Logs();
  }

  static bool WaitUntil(const std::function<bool()>& done, seconds wait = seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return done();
  }

  std::string Logs() const {
    std::string out;
    for (int handle : programs_) {
      std::string log = bed_->Log(handle);
      if (log.size() > 3000) log = log.substr(log.size() - 3000);
      out += "---- program " + std::to_string(handle) + "\n" + log;
    }
    return out;
  }

  TestBed::Ran Qlctl(const std::vector<std::string>& args, Who who = Who::kRoot,
                     const std::string& input = "") {
    std::vector<std::string> argv = {Client()};
    argv.insert(argv.end(), args.begin(), args.end());
    TestBed::ExecOptions options;
    const std::string home = who == Who::kRoot ? RootHome() : UserHome();
    options.env = {"HOME=" + home};
    auto sanitizers = SanitizerEnv();
    options.env.insert(options.env.end(), sanitizers.begin(), sanitizers.end());
    options.input = input;
    options.cwd = home;
    options.limit = seconds(60);
    if (who == Who::kUser) options.uid = options.gid = kNobody;
    auto ran = bed_->Exec("a", argv, options);
    EXPECT_TRUE(ran.has_value()) << ran.error();
    if (!ran) return {};
    errors_ += ran->err;
    for (const auto& line : Lines(ran->out)) {
      if (line.rfind("Failed to", 0) == 0) errors_ += line + "\n";
    }
    return *ran;
  }

  // Runs one table of cases in order; the runs, for the checks that follow.
  std::vector<TestBed::Ran> RunCases(const std::string& group, const std::vector<Case>& cases) {
    std::vector<TestBed::Ran> runs;
    for (const Case& c : cases) {
      const std::vector<std::string> args = c.args.empty() ? Words(c.line) : c.args;
      std::string shown = c.who == Who::kUser ? "(user) qlctl" : "qlctl";
      for (const auto& a : args) shown += " " + a;
      SCOPED_TRACE(group + ": " + shown);
      const TestBed::Ran ran = Qlctl(args, c.who, c.input);
      std::vector<std::string> misses;
      if (ran.timed_out) misses.push_back("timed out");
      if (ran.status != c.status) {
        misses.push_back("status " + std::to_string(ran.status) + ", expected " +
                         std::to_string(c.status));
      }
      for (const Expect& e : c.expect) {
        bool ok = true;
        switch (e.kind) {
          case Expect::kLine:
            ok = AnyLine(ran.out, Q(e.text));
            break;
          case Expect::kMatch:
            ok = AnyLine(ran.out, e.text);
            break;
          case Expect::kHas:
            ok = ran.out.find(e.text) != std::string::npos;
            break;
          case Expect::kErr:
            ok = ran.err.find(e.text) != std::string::npos;
            break;
          case Expect::kNot:
            ok = ran.out.find(e.text) == std::string::npos &&
                 ran.err.find(e.text) == std::string::npos;
            break;
        }
        if (!ok) misses.push_back("no match for \"" + e.text + "\"");
      }
      for (const auto& miss : misses) {
        ADD_FAILURE() << miss << "\n--- stdout\n" << ran.out << "--- stderr\n" << ran.err;
      }
      report_.push_back((misses.empty() ? "PASS  " : "FAIL  ") + group + ": " + shown);
      runs.push_back(ran);
    }
    return runs;
  }

  // Runs the command until its output satisfies `done`, at most `wait`;
  // a failure shows the last output.
  bool WaitFor(const std::string& what, const std::string& line,
               const std::function<bool(const TestBed::Ran&)>& done, seconds wait = seconds(120),
               Who who = Who::kRoot) {
    TestBed::Ran last;
    const bool ok = WaitUntil(
        [&] {
          last = Qlctl(Words(line), who);
          return done(last);
        },
        wait);
    report_.push_back((ok ? "PASS  " : "FAIL  ") + what + " (qlctl " + line + ")");
    if (!ok) {
      ADD_FAILURE() << what << ": qlctl " << line << " last printed (status " << last.status
                    << "):\n"
                    << last.out << last.err;
    }
    return ok;
  }

  void Note(bool ok, const std::string& what) {
    report_.push_back((ok ? "PASS  " : "FAIL  ") + what);
  }

  // The home configuration of root or of the user.
  std::string HomeConfig(Who who) const {
    return ReadText((who == Who::kRoot ? RootHome() : UserHome()) + "/.duzed-quellith/config");
  }
  static std::string TokenOf(const std::string& config) {
    std::smatch m;
    static const std::regex token("(^|\n)token: ([^\n]+)");
    return std::regex_search(config, m, token) ? m[2].str() : "";
  }
  // A configuration file of the test's own (read by root), for --config.
  std::string WriteConfig(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }

  // The JSON a describe printed (after its empty line).
  static json DescribedJson(const TestBed::Ran& ran) {
    return json::parse(ran.out, nullptr, false);
  }

  testfixture::RecordingSystemctl systemd_;
  std::unique_ptr<TestBed> bed_;
  std::vector<int> programs_;
  std::string dir_;
  std::vector<std::string> report_;
  std::string errors_;  // every standard error and failure line of qlctl
};

TEST_F(QlctlEndToEnd, EveryCommandGroupAgainstTheRunningPrograms) {
  const std::string a = kA;
  const std::string b = kB;

  // 1. The command tree.
  RunCases(
      "tree",
      {
          {"", 0, {Has("duzed-quellith cli command for manage share-quellith resources.")}},
          {"jobs", 0, {Has("duzed-quellith manage jobs cli command.")}},
          {"jobs bogus", 0, {Has("duzed-quellith manage jobs cli command.")}},
          {"bogus", 1, {Err("bogus")}},
          {"jobs list --bogus", 1, {Err("--bogus")}},
          {"networking add -i 198.18.0.99 -m many", 1, {Err("many")}},
          {"help", 0, {Has("duzed-quellith cli command for manage share-quellith resources.")}},
          {"completion bash", 0, {Line("complete -F _qlctl qlctl")}},
          {"jobs create -h",
           0,
           {Has("duzed-quellith jobs create cli command, create a jobs resources to "
                "share-quellith."),
            Has("--name")}},
          {"net ls -h", 0, {Has("--output")}},
      });

  // 2. Configuration.
  const std::string downloaded =
      "exec download home config success, save config to home path "
      "success.";
  RunCases("config", {{"config download -u admin", 0, {Line(downloaded)}}});
  {
    struct stat dir_stat {
    }, file_stat{};
    ASSERT_EQ(stat((RootHome() + "/.duzed-quellith").c_str(), &dir_stat), 0);
    ASSERT_EQ(stat((RootHome() + "/.duzed-quellith/config").c_str(), &file_stat), 0);
    EXPECT_EQ(dir_stat.st_mode & 07777, 0700u);
    EXPECT_EQ(file_stat.st_mode & 07777, 0600u);
    const std::string config = HomeConfig(Who::kRoot);
    EXPECT_TRUE(std::regex_match(config, std::regex("server: 127\\.0\\.0\\.1\nport: 18080\n"
                                                    "userName: admin\ntoken: [^\n]+\n")))
        << config;
    Note(file_stat.st_mode % 01000 == 0600 && dir_stat.st_mode % 01000 == 0700,
         "config: root's home configuration 0600 in a 0700 directory, keys in order");
  }
  const std::string admin_token = TokenOf(HomeConfig(Who::kRoot));
  ASSERT_FALSE(admin_token.empty());
  RunCases("config",
           {
               {"config download -u admin",
                2,
                {Match("Failed to download config: cannot read the administrator password from "
                       "/etc/duzed-quellith/secret/admin-password: .*")},
                Who::kUser},
           });
  EXPECT_FALSE(fs::exists(UserHome() + "/.duzed-quellith/config"));
  RunCases("config", {
                         {"config download -u admin --password-stdin",
                          0,
                          {Line(downloaded)},
                          Who::kUser,
                          std::string(kAdminPassword) + "\n"},
                         {"config generate -i " + a + " -u alice --password-stdin",
                          0,
                          {Line("generate home config success.")},
                          Who::kUser,
                          std::string(kAlicePassword) + "\n"},
                     });
  const std::string alice_config = HomeConfig(Who::kUser);
  EXPECT_NE(alice_config.find("userName: alice\n"), std::string::npos) << alice_config;
  const std::string alice_token = TokenOf(alice_config);
  ASSERT_FALSE(alice_token.empty());
  RunCases("config",
           {
               {"config generate -i " + a + " -u alice --password-stdin",
                2,
                {Match("Failed to generate config: exec generate home config failed, create user "
                       "failed, .*")},
                Who::kUser,
                std::string(kAlicePassword) + "\n"},
               {"config generate -i node-a.example -u bob --password-stdin",
                2,
                {Match("Failed to generate config: exec generate home config failed, .*")},
                Who::kUser,
                "bob-Secret-1234\n"},
           });
  EXPECT_EQ(HomeConfig(Who::kUser), alice_config);
  Note(HomeConfig(Who::kUser) == alice_config, "config: failed generates leave alice's file");
  const std::string damaged =
      WriteConfig("damaged.yaml", "server: 127.0.0.1\nport: 18080\ntoken: damaged-token\n");
  const std::string v6 = WriteConfig("v6.yaml", "server: \"::1\"\ntoken: " + admin_token + "\n");
  const std::string v4 = WriteConfig("v4.yaml", "server: 127.0.0.1\ntoken: " + admin_token + "\n");
  const auto by_address =
      RunCases("config", {
                             {"nodes list -c " + damaged,
                              2,
                              {Match("Failed to list nodes: Validate tokens resource by api "
                                     "failed, .*")}},
                             {"tokens describe -u admin -f json -c " + v4, 0, {Has("admin-token")}},
                             {"tokens describe -u admin -f json -c " + v6, 0, {Has("admin-token")}},
                         });
  EXPECT_EQ(by_address[1].out, by_address[2].out);

  // 3. Networking.
  const std::string networking_header = R"(IP\s+NodeType\s+isLeader\s+Status\s+Ready\s+AGE)";
  const std::string a_leads = Q(a) + R"(\s+server\s+yes\s+Ready\s+4/4\s+\S+)";
  RunCases(
      "networking",
      {{"networking list", 0, {Match(networking_header), Match(a_leads)}},
       {"net ls -o wide",
        0,
        {Match(R"(IP\s+NodeType\s+isLeader\s+Status\s+Ready\s+Reason\s+AGE)"), Match(a_leads)}}});
  {
    const auto described = RunCases("networking", {{"networking describe -f json", 0, {}}});
    const json networking = DescribedJson(described[0]);
    const bool ok = networking.is_object() &&
                    networking["status"]["leader"].value("nodeIp", "") == a &&
                    described[0].out.rfind("\n{", 0) == 0;
    EXPECT_TRUE(ok) << described[0].out;
    Note(ok, "networking: describe in JSON names A as the leader");
  }
  RunCases("networking", {{"networking add -i " + b + " -t server",
                           0,
                           {Line("Add node=" + b + " to networking success by cli command.")}}});
  WaitFor("networking: B listed once the join is merged", "networking list",
          [&](const TestBed::Ran& ran) {
            return AnyLine(ran.out, a_leads) &&
                   AnyLine(ran.out, Q(b) + R"(\s+server\s+\S*\s+Ready\s+4/4\s+\S+)");
          });
  RunCases("networking",
           {{"networking delete -i " + b + " -t server",
             0,
             {Line("delete node=" + b + " from networking success by cli command.")}}});
  WaitFor("networking: B gone once the leave is merged", "networking list",
          [&](const TestBed::Ran& ran) {
            return AnyLine(ran.out, a_leads) && ran.out.find(b) == std::string::npos;
          });

  // 4. Nodes, devices and tasks.
  const std::string node_wide_header =
      R"(IP\s+NodeType\s+Status\s+ARCH\s+CPU\(avai/cap\)\s+MEM\(avai/cap\)\s+Devices\(avail\)\s+AGE\s+Reason)";
  // The two GPUs as one device class: type/maker/cores/memory.
  const std::string gpus = Q("gpu/example devices/2/32Gi");
  WaitFor("nodes: A's record written by the agent, with its devices", "nodes list -o wide",
          [&](const TestBed::Ran& ran) {
            return AnyLine(ran.out, node_wide_header) &&
                   AnyLine(ran.out, Q(a) + R"(\s+server\s+\S+\s+\S+\s+\S+/\S+\s+\S+/\S+\s+)" +
                                        gpus + R"(\s+\S+.*)");
          });
  // The device rows come from the agent's next cycle after the membership
  // changes above; the device cases start once both are listed.
  WaitFor("devices: both of A's devices listed", "devices list", [&](const TestBed::Ran& ran) {
    return AnyLine(ran.out, Q(kUuid0) + R"(\s+.*)") && AnyLine(ran.out, Q(kUuid1) + R"(\s+.*)");
  });
  RunCases(
      "nodes",
      {
          {"nodes list",
           0,
           {Match(R"(IP\s+NodeType\s+Status\s+AGE)"), Match(Q(a) + R"(\s+server\s+\S+\s+\S+)")}},
          {"nodes list -t edge",
           2,
           {Match("Failed to list nodes: .*validation params node_type=edge error.*")}},
          {"nodes describe",
           2,
           {Line("Failed to describe nodes: exec node describe cli command failed, please input "
                 "--ip params or -h to help.")}},
          {"nodes describe -i " + a, 0, {Match(R"(\s*ip: )" + Q(a))}},
          {"devices list",
           0,
           {Match(R"(UUID\s+Type\s+Product\s+Factory\s+IP\s+Status\s+AGE)"),
            Match(Q(kUuid0) + R"(\s+\S+\s+.*)" + Q(a) + R"(\s+.*)"),
            Match(Q(kUuid1) + R"(\s+\S+\s+.*)" + Q(a) + R"(\s+.*)")}},
          {"devices describe -u " + std::string(kUuid0), 0, {Match(R"(\s*uuid: )" + Q(kUuid0))}},
          {"devices describe",
           2,
           {Line("Failed to describe devices: exec device describe cli command failed, please "
                 "input --uuid params or -h to help.")}},
          {"tasks describe",
           2,
           {Line("Failed to describe tasks: exec task describe cli command failed, please input "
                 "--name params or -h to help.")}},
      });
  {
    const auto described =
        RunCases("devices", {{"devices describe -u " + std::string(kUuid1) + " -f json", 0, {}}});
    const json device = DescribedJson(described[0]);
    const bool ok = device.is_object() && device["status"].value("uuid", "") == kUuid1;
    EXPECT_TRUE(ok) << described[0].out;
    Note(ok, "devices: describe in JSON");
  }

  // 5. Jobs. Placement needs the scheduler's binding of the job to a task.
  // A job being placed names its host while still Pending (the scheduler
  // claims the row before its write-back marks it Running), so a listing
  // may catch it in any of three states.
  const std::string on_a = R"(e2e-job-0/)" + Q(a) + R"(\s+)";
  RunCases("jobs",
           {{"jobs create -n e2e-job -u 100m -m 64Mi",
             0,
             {Line("create job=e2e-job success by cli command.")}},
            {"jobs list",
             0,
             {Match(R"(Name\s+Status\s+ScheduleResult\s+AGE)"),
              Match(R"(e2e-job\s+(Pending\s+()" + on_a + R"()?|Running\s+)" + on_a + R"()\S+)")}}});
  const std::string job_running = R"(e2e-job\s+Running\s+e2e-job-0/)" + Q(a) + R"(\s+\S+)";
  WaitFor("jobs: e2e-job placed on A", "jobs list -n e2e-job",
          [&](const TestBed::Ran& ran) { return AnyLine(ran.out, job_running); });
  RunCases("tasks", {{"tasks list",
                      0,
                      {Match(R"(Name\s+Status\s+HostIp\s+JobName\s+AGE)"),
                       Match(R"(e2e-job-0\s+\S+\s+)" + Q(a) + R"(\s+e2e-job\s+\S+)")}}});
  {
    const auto described = RunCases("jobs", {{"jobs describe -n e2e-job -f json", 0, {}}});
    json job = DescribedJson(described[0]);
    const bool ok = job.is_object() && job["metadata"].value("name", "") == "e2e-job";
    EXPECT_TRUE(ok) << described[0].out;
    Note(ok, "jobs: describe in JSON");
    // The copy carries the original's state and placement; both are dropped.
    job["metadata"]["name"] = "e2e-copy";
    const std::string file = dir_ + "/copy.yaml";
    std::ofstream(file) << job.dump(2) << "\n";
    RunCases(
        "jobs",
        {{"jobs create -f " + file, 0, {Line("create job=e2e-copy success by cli command.")}}});
    const auto copy = RunCases("jobs", {{"jobs describe -n e2e-copy -f json", 0, {}}});
    const json stored = DescribedJson(copy[0]);
    const bool fresh = stored.is_object() && stored["status"].value("state", "") != "" &&
                       stored["status"].dump().find("e2e-job-0") == std::string::npos;
    EXPECT_TRUE(fresh) << copy[0].out;
    Note(fresh, "jobs: a copy from a described job is stored without its placement");
  }
  WaitFor("jobs: e2e-copy scheduled like any other", "jobs list -n e2e-copy",
          [&](const TestBed::Ran& ran) {
            return AnyLine(ran.out, R"(e2e-copy\s+Running\s+e2e-copy-0/)" + Q(a) + R"(\s+\S+)");
          });
  RunCases("jobs", {{"jobs delete -n e2e-job,e2e-copy",
                     0,
                     {Line("delete jobs=e2e-job,e2e-copy success by cli command.")}},
                    {"jobs list -n e2e-job", 0, {}}});
  WaitFor("jobs: e2e-job deleting or gone", "jobs list -n e2e-job", [&](const TestBed::Ran& ran) {
    return AnyLine(ran.out, R"(e2e-job\s+Deleting\s+.*)") ||
           AnyLine(ran.out, Q("No resources found"));
  });

  // The README's first steps, as written, on node A.
  {
    TestBed::ExecOptions options;
    options.env = {"HOME=" + RootHome(), std::string("QLCTL=") + QLCTL_BINARY};
    auto sanitizers = SanitizerEnv();
    options.env.insert(options.env.end(), sanitizers.begin(), sanitizers.end());
    options.limit = seconds(240);
    auto ran = bed_->Exec("a", {"/bin/bash", FIRST_STEPS_SCRIPT}, options);
    ASSERT_TRUE(ran.has_value()) << ran.error();
    errors_ += ran->err;
    const bool ok = ran->status == 0 && AnyLine(ran->out, networking_header) &&
                    AnyLine(ran->out, a_leads) && AnyLine(ran->out, node_wide_header) &&
                    AnyLine(ran->out, Q("create job=hello success by cli command.")) &&
                    AnyLine(ran->out, R"(hello\s+Running\s+hello-0/)" + Q(a) + R"(\s+\S+)") &&
                    AnyLine(ran->out, R"(hello-0\s+\S+\s+)" + Q(a) + R"(\s+hello\s+\S+)") &&
                    AnyLine(ran->out, Q("delete jobs=hello success by cli command."));
    EXPECT_TRUE(ok) << "status " << ran->status << "\n" << ran->out << ran->err;
    Note(ok, "first steps: scripts/first-steps.sh on A");
  }

  // 6. Labels, applied by the agent in its next cycle.
  RunCases("labels", {{"nodes labels -i " + a + " --add zone=east",
                       0,
                       {Line("exec node labels cli command success.")}}});
  // The server matches "zone=east" as that label; the Labels cell shows it.
  WaitFor("labels: zone=east on A", "nodes list -l zone=east", [&](const TestBed::Ran& ran) {
    return AnyLine(ran.out, R"(IP\s+NodeType\s+Status\s+AGE\s+Labels)") &&
           AnyLine(ran.out, Q(a) + R"(\s+server\s+\S+\s+\S+\s+zone=east)");
  });
  RunCases("labels", {{"nodes labels -i " + a + " --delete zone",
                       0,
                       {Line("exec node labels cli command success.")}}});
  WaitFor("labels: zone gone from A", "nodes list -l zone=east",
          [&](const TestBed::Ran& ran) { return AnyLine(ran.out, Q("No resources found")); });

  // 7. Accounts.
  const std::string refused_token_delete =
      "Failed to delete tokens: exec tokens delete cli command failed, brimvale-admin token "
      "cannot been deleted.";
  RunCases(
      "accounts",
      {
          {"users list",
           0,
           {Match(R"(UserName\s+AGE)"), Match(R"(admin\s+\S+)"), Match(R"(alice\s+\S+)"),
            Not("bob")}},
          {"tokens list",
           0,
           {Match(R"(Name\s+UserName\s+DurationTime\s+AGE)"), Match(R"(admin-token\s+admin\s+.*)"),
            Match(R"(alice-token\s+alice\s+.*)")}},
          {"tokens describe -u alice", 0, {Has("alice-token"), Not(alice_token)}},
          {"tokens delete -u admin", 2, {Line(refused_token_delete)}},
          {"to del -n alice-token,admin-token", 2, {Line(refused_token_delete)}},
          {"users update -u alice --password-stdin",
           0,
           {Line("update user success by cli command.")},
           Who::kUser,
           std::string(kAliceNewPassword) + "\n"},
          {"users update -u admin --password-stdin",
           2,
           {Match("Failed to update users: update user failed, .*")},
           Who::kUser,
           "admin-Takeover-1\n"},
          {"users delete -u alice -d", 0, {Line("delete users=alice success by cli command.")}},
      });
  // A token is valid only while its user exists: alice's, which would
  // live 30 days, is refused at once, by the validation and by the routes.
  RunCases("accounts",
           {{"nodes list",
             2,
             {Match("Failed to list nodes: Validate tokens resource by api failed, .*the user "
                    "alice of this token does not exist.*")},
             Who::kUser}});
  {
    const Reply refused = Call(
        *bed_, "a", "",
        {.method = "POST", .path = "/resources/jobs/create", .body = "{}", .token = alice_token});
    EXPECT_EQ(refused.message, "Token interceptor: the user alice of this token does not exist.");
    Note(refused.code != 0, "accounts: alice's token refused by the routes after her deletion");
  }

  // 8. Alert e-mails.
  RunCases(
      "emails",
      {
          {"emails create -s ops@example.com -r a@example.com,b@example.com --password-stdin",
           0,
           {Line("create alert email by command successfully.")},
           Who::kRoot,
           std::string(kMailCredential) + "\n"},
          {"emails list",
           0,
           {Match(R"(Server\s+Port\s+Sender\s+Receviers\s+CC\s+Age)"),
            Match(R"(\S+\s+465\s+ops@example\.com\s+\["a@example\.com","b@example\.com"\]\s+.*)"),
            Not(kMailCredential)}},
          {"emails delete", 0, {Line("delete alert emails success by cli command.")}},
          {"emails list", 0, {Line("No resources found.")}},
      });

  // 9. Utilization, from the agent's record of the stand-in devices.
  RunCases("utilization",
           {
               {"utilization list",
                0,
                {Match(R"(UUID\s+TYPE\s+FACTORY\s+IP\s+CORE_UTIL\s+MEM_UTIL)"),
                 Match(Q(kUuid0) + R"(\s+\S+\s+.*)" + Q(a) + R"(\s+20\s+10)"),
                 Match(Q(kUuid1) + R"(\s+\S+\s+.*)" + Q(a) + R"(\s+40\s+30)")}},
               {"utilization top -s gpu/core",
                0,
                {Match(R"(IP\s+NODE_TYPE\s+CPU\s+GPU/CORE\s+GPU/MEM\s+MEMORY)"),
                 Match(Q(a) + R"(\s+server\s+\S+\s+30\.00\s+20\.00\s+\S+)")}},
               {"utilization top -s bogus",
                2,
                {Line("Failed to top utilization: input params --sort-metric error, metric "
                      "support headers tables title resource fileds.")}},
           });

  // 10. Services; close last, since it leaves the networking and empties
  // the node's tables.
  RunCases("services",
           {{"jobs create -n e2e-keep", 0, {}},
            {"users create -u carol --password-stdin", 0, {}, Who::kRoot, "carol-Secret-77\n"}});
  systemd_.ClearCalls();
  RunCases(
      "services",
      {{"services open -T wired -t edge",
        2,
        {Match(R"(Failed to open services: .*node type must in \["server", "end-side"\].*)")}}});
  {
    const auto injected = Qlctl({"services", "open", "-T", "wired&action=reset", "-t", "server"});
    const auto calls = systemd_.Calls();
    const bool no_reset = std::none_of(calls.begin(), calls.end(), [](const std::string& call) {
      return call.find(" stop ") != std::string::npos ||
             call.find(" restart ") != std::string::npos;
    });
    EXPECT_TRUE(no_reset) << ::testing::PrintToString(calls) << "\n" << injected.out;
    Note(no_reset, "services: a net type holding \"&action=reset\" records no reset");
  }
  RunCases("services", {{"jobs list -n e2e-keep", 0, {Match(R"(e2e-keep\s+.*)")}},
                        {"users list", 0, {Match(R"(carol\s+\S+)"), Match(R"(admin\s+\S+)")}}});

  // Another local account (uid 65534, which registered as bob) reaches A's
  // API server from A itself, but its socket proves the machine, not the
  // account: it can neither remove A (on a one-node networking, a wipe of
  // everything) nor close, reset or rewrite the node, nor set its
  // verification code; the tables stay as they are.
  systemd_.ClearCalls();
  RunCases("local account",
           {{"config generate -i " + a + " -u bob --password-stdin",
             0,
             {},
             Who::kUser,
             "bob-Secret-6610\n"},
            {"networking delete -i " + a + " -t server",
             2,
             {Match("Failed to delete networking: .*Access4Admin interceptor: bob cannot access "
                    "this resources, only admin allow to use this api.*")},
             Who::kUser},
            {"services close",
             2,
             {Match(R"(Failed to close services: .*Local interceptor: the caller's socket )"
                    R"(127\.0\.0\.1:[0-9]+ belongs to nobody \(uid 65534\), only root or the )"
                    R"(desktop user of this node may use this api.*)")},
             Who::kUser},
            {"services reset -T wired -t server",
             2,
             {Match(R"(Failed to reset services: .*belongs to nobody \(uid 65534\).*)")},
             Who::kUser}});
  {
    struct Attempt {
      std::string method, path, query, body, refusal;
    };
    const std::string not_account =
        "belongs to nobody (uid 65534), only root or the desktop "
        "user of this node may use this api.";
    const Attempt attempts[] = {
        {"POST", "/networking/nodes/delete", "", R"([{"ip":")" + a + R"(","node_type":"server"}])",
         "Token interceptor: authorization is nil"},
        {"POST", "/external/ui/set-local-node-ip", "node-ip=198.18.0.99", "", not_account},
        {"GET", "/external/ui/manage-service", "action=close", "", not_account},
        {"POST", "/external/ui/remove-node-from-networking", "", "", not_account},
        {"GET", "/external/ui/server/manager-services", "action=reset&node-type=end-side", "",
         not_account},
        {"GET", "/external/ui/server/set-verification-code", "verification-code=1", "",
         not_account},
    };
    for (const std::string to : {"", "a"}) {
      for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(to + " " + attempt.path);
        const Reply refused = Call(*bed_, "a", to,
                                   {.method = attempt.method,
                                    .path = attempt.path,
                                    .query = attempt.query,
                                    .body = attempt.body,
                                    .account = kNobody});
        EXPECT_NE(refused.code, 0);
        EXPECT_THAT(refused.message, ::testing::HasSubstr(attempt.refusal));
      }
    }
    const bool untouched = systemd_.Calls().empty();
    EXPECT_TRUE(untouched) << ::testing::PrintToString(systemd_.Calls());
    Note(untouched, "local account: uid 65534 runs no service action on A");
  }
  RunCases("local account", {{"networking list", 0, {Match(networking_header), Match(a_leads)}},
                             {"jobs list -n e2e-keep", 0, {Match(R"(e2e-keep\s+.*)")}},
                             {"users list", 0, {Match(R"(carol\s+\S+)"), Match(R"(admin\s+\S+)")}},
                             {"tokens list", 0, {Match(R"(admin-token\s+admin\s+.*)")}}});

  systemd_.ClearCalls();
  RunCases("services", {{"services close", 0, {Line("close services success.")}}});
  {
    // Root's API server calls systemctl itself, another user's through sudo.
    auto calls = systemd_.Calls();
    for (auto& call : calls) {
      if (call.rfind("sudo ", 0) == 0) call = call.substr(5);
    }
    auto first = [&](const std::string& call) {
      return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    bool ordered = true;
    for (const char* unit : kDaemons) {
      const auto disabled = first(std::string("systemctl disable ") + unit);
      const auto stopped = first(std::string("systemctl stop ") + unit);
      ordered = ordered && disabled < static_cast<long>(calls.size()) &&
                stopped < static_cast<long>(calls.size());
      for (const char* other : kDaemons) {
        ordered = ordered && first(std::string("systemctl disable ") + other) < stopped;
      }
    }
    EXPECT_TRUE(ordered) << ::testing::PrintToString(calls);
    Note(ordered, "services: close disables, then stops, the three daemons");
  }

  // 11. No secret in any log, standard error or failure line.
  std::string logs;
  for (int handle : programs_) logs += bed_->Log(handle);
  for (const std::string& secret :
       {std::string(kAdminPassword), std::string(kAlicePassword), std::string(kAliceNewPassword),
        std::string(kMailCredential), admin_token, alice_token}) {
    const bool clean =
        logs.find(secret) == std::string::npos && errors_.find(secret) == std::string::npos;
    EXPECT_TRUE(clean) << "a secret (" << secret.size() << " characters, starting "
                       << secret.substr(0, 4) << ") is shown";
    Note(clean, "secrets: one secret (" + secret.substr(0, 4) + "...) in no log or error");
  }
}

}  // namespace
}  // namespace quellith::testbed

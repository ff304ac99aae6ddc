// Runs the built share-quellith-apiserver. Tests that open ports run it in a
// network namespace of this test process's own (needs root), so the fixed
// ports 6060, 10200 and 18080 are free and nothing leaves the machine. Every
// run keeps its database under the test's own directory and gets its
// administrator password from the environment.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include "test/netns/isolate.h"
#include "test/program/child_program.h"
#include "util/crypto/base64.h"
#include "util/crypto/jwt.h"
#include "util/httpserver/testing/raw_client.h"
#include "util/restful/testing/held_port.h"
#include "util/result/result.h"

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

using quellith::nettest::IsolateNetwork;

// A loopback listener that accepts connections and never says a word, as a
// database host that has stopped answering.
class SilentServer {
 public:
  explicit SilentServer(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(fd_, 16) == 0;
  }
  ~SilentServer() {
    for (int fd : accepted_) close(fd);
    close(fd_);
  }
  bool ok() const { return ok_; }

  // Waits at most 30 s for a client to connect and keeps its connection
  // open; false when none came.
  bool AwaitClient() {
    pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
    if (poll(&waiting, 1, 30'000) != 1) return false;
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    accepted_.push_back(fd);
    return true;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::vector<int> accepted_;
};

// The administrator password the programs run with unless a test says
// otherwise.
constexpr std::string_view kAdminPassword = "program-test-admin-pw";

// Variables the tests set or leave out themselves, never inherited.
constexpr std::string_view kManagedVariables[] = {"BRIMVALE_API_SERVER_PORT",
                                                  "BRIMVALE_ADMIN_PASSWORD"};

// The apiserver binary with the test's managed variables.
class Program : public testprogram::ChildProgram {
 public:
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& log_path, bool hide_settings = false,
          const std::string& node_env = "")
      : ChildProgram(APISERVER_BINARY, args, env, log_path, hide_settings,
                     {std::begin(kManagedVariables), std::end(kManagedVariables)}, node_env) {}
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

  // The SQLite directory the configurations name.
  std::string StateDir() const { return dir_ + "/sqlitedb"; }

  // Writes a configuration; its database block (which ends the text) gets
  // the test's own SQLite directory.
  std::string WriteConfig(std::string_view text, const std::string& name = "apiserver.yaml") {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text << "  directory: " << StateDir() << "\n";
    return path;
  }

  // Starts the program with the test administrator password unless `env`
  // names another.
  // `node_env`, when not empty, is the program's node env file (in a private
  // /etc/duzed-quellith, as with hide_settings).
  std::unique_ptr<Program> Start(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env = {},
                                 bool hide_settings = false, const std::string& node_env = "") {
    std::vector<std::string> all{"BRIMVALE_ADMIN_PASSWORD=" + std::string(kAdminPassword)};
    all.insert(all.end(), env.begin(), env.end());
    return std::make_unique<Program>(args, all, dir_ + "/run-" + std::to_string(++runs_) + ".log",
                                     hide_settings || !node_env.empty(), node_env);
  }

  std::string dir_;
  int runs_ = 0;
};

TEST_F(ProgramTest, HelpShowsTheCommandLine) {
  auto program = Start({"--help"});
  ASSERT_EQ(program->Wait(), 0) << program->Log();
  const std::string help = program->Log();
  for (const char* text :
       {"duzed-quellith apiserver which provides rest api interface to other components and user, "
        "apiserver validates and configures data\nfor the api objects which include nodes, jobs, "
        "devices, tasks and networking information.",
        "duzed-quellith-apiserver", "-i,--ip",
        "The apiserver ip, you can set it according to config too.", "-p,--port",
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
  // The loader checks only the required keys; the registry and the port
  // choice refuse the rest with status 1.
  auto changed = [&](std::string_view from, std::string_view to, const std::string& name) {
    std::string text(kConfig);
    text.replace(text.find(from), from.size(), to);
    return WriteConfig(text, name);
  };
  const std::string postgres = changed("driver: sqlite", "driver: postgres", "postgres.yaml");
  const std::string capital = changed("driver: sqlite", "driver: SQLite", "capital.yaml");
  const std::string db_port = changed("port: 3306", "port: 70000", "db-port.yaml");
  const std::string api_port = changed("database:", "port: -5\ndatabase:", "api-port.yaml");
  constexpr std::string_view kDriverError =
      "Init db failed, input db driver error, only support mysql or sqlite driver.";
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
      {{"-c", good},
       {"BRIMVALE_API_SERVER_PORT=abc"},
       255,
       "paser env BRIMVALE_API_SERVER_PORT error."},
      {{"-c", postgres}, {}, 1, std::string(kDriverError)},
      {{"-c", capital}, {}, 1, std::string(kDriverError)},
      {{"-c", db_port}, {}, 1, "Init db failed, database port 70000 must be between 1 and 65535"},
      {{"-c", api_port}, {}, 1, "Apiserver start failed, api port -5 must be between 1 and 65535"},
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
    // The API port serves the route table: the node list wants a token.
    EXPECT_THAT(Get(c.want, "/duzed-quellith/api/resources/nodes"), HasSubstr("200 {\"code\":-1,"));
    EXPECT_THAT(Get(c.want, "/duzed-quellith/api/nothing"), HasSubstr("404"));
    ASSERT_TRUE(program->WaitServing(10200, "/heartbeat"));
    EXPECT_THAT(Get(10200, "/heartbeat"), HasSubstr(R"(200 {"status":"running","uptime":")"));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Log();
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
    quellith::restful::testing::HeldPort holder(c.port);
    ASSERT_TRUE(holder.ok());
    auto program = Start({"-c", config});
    EXPECT_EQ(program->Wait(), 1) << program->Log();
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
    EXPECT_EQ(program->Wait(), 0) << program->Log();
  }
  quellith::restful::testing::HeldPort holder(6060);
  ASSERT_TRUE(holder.ok());
  auto program = Start({"-c", WriteConfig(kConfig)});
  ASSERT_TRUE(program->WaitServing(18080, "/")) << program->Log();
  EXPECT_THAT(program->Log(), HasSubstr("[info] listen tcp 127.0.0.1:6060: "));
  program->Signal(SIGINT);
  EXPECT_EQ(program->Wait(), 0) << program->Log();
}

// A MySQL configuration naming a database host on loopback port 3306 of the
// test's own network.
constexpr std::string_view kMysqlConfig = R"(database:
  host: 127.0.0.1
  port: 3306
  user: root
  password: "pw-not-for-logs"
  dbname: quellith
  driver: mysql
)";

TEST_F(ProgramTest, ASignalDuringStartUpEndsItAtOnceWithStatus1) {
  RequireOwnNetwork();
  const auto prompt = std::chrono::seconds(5);
  {
    SCOPED_TRACE("a database host that accepts and never answers");
    SilentServer database(3306);
    ASSERT_TRUE(database.ok());
    auto program = Start({"-c", WriteConfig(kMysqlConfig)});
    ASSERT_TRUE(database.AwaitClient()) << program->Log();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(prompt), 1) << program->Log();
    const std::string log = program->Log();
    EXPECT_THAT(log, HasSubstr("Received an interrupt signal. Canceling all operations..."));
    EXPECT_THAT(log, HasSubstr("Apiserver start failed, interrupted by a signal while opening the "
                               "database."));
    EXPECT_THAT(log, Not(HasSubstr("pw-not-for-logs")));
  }
  {
    SCOPED_TRACE("a configuration path that is a pipe nobody writes to");
    const std::string pipe = dir_ + "/pipe.yaml";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    auto program = Start({"-c", pipe});
    // Opening the writing end succeeds once the program has the pipe open.
    int writer = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (writer < 0 && program->Running() && std::chrono::steady_clock::now() < until) {
      writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(writer, 0) << program->Log();
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(prompt), 1) << program->Log();
    close(writer);
    EXPECT_THAT(program->Log(),
                HasSubstr("Apiserver start failed, interrupted by a signal while loading the "
                          "configuration."));
  }
}

// The resident memory of a process, in KiB.
long ResidentKiBOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

TEST_F(ProgramTest, HostilePeersNeitherSilenceNorBloatTheProgram) {
  RequireOwnNetwork();
  using httpserver::testing::Exchange;
  using httpserver::testing::Flood;
  using httpserver::testing::RawConnection;
  using httpserver::testing::StatusOf;
  auto program = Start({"-c", WriteConfig(kConfig)});
  ASSERT_TRUE(program->WaitServing(10200, "/heartbeat")) << program->Log();
  ASSERT_TRUE(program->WaitServing(18080, "/")) << program->Log();
  const std::string heartbeat_request = "GET /heartbeat HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string api_request =
      "GET /duzed-quellith/api/resources/nodes HTTP/1.1\r\nHost: x\r\n\r\n";
  Exchange(6060, "GET /debug/pprof/ HTTP/1.1\r\nHost: x\r\n\r\n");
  const long before = ResidentKiBOf(program->pid());

  // 100 MB of headers to every listener, and a declared 100 MB body.
  for (int port : {10200, 18080, 6060}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(StatusOf(Flood(port, "GET /heartbeat HTTP/1.1\r\nHost: x\r\nX-Fill: ", 100'000'000,
                             "\r\n\r\n")),
              431);
    const std::string declared =
        "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n";
    EXPECT_EQ(StatusOf(Flood(port, declared, 100'000'000, "")), 413);
  }
  // 200 idle and 50 half-sent requests from one host on each of heartbeat
  // and API (beyond its share the host's connections are closed at once);
  // other hosts are still served.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int port : {10200, 18080}) {
    for (int i = 0; i < 250; ++i) {
      held.push_back(std::make_unique<RawConnection>(port));
      if (i >= 200) held.back()->Send("GET /heartbeat HTTP/1.1\r\nHo");
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Well before the half-sent requests' 10 s header deadline frees places.
  const auto soon = std::chrono::seconds(5);
  EXPECT_EQ(StatusOf(Exchange(10200, heartbeat_request, soon, "127.0.0.2")), 200);
  EXPECT_EQ(StatusOf(Exchange(18080, api_request, soon, "127.0.0.2")), 200);
  // The sanitizer's own memory hides ours in a child's resident size.
  if (httpserver::testing::kResidentSizeMeasuresOurCode) {
    EXPECT_LT(ResidentKiBOf(program->pid()) - before, 8 * 1024);
  }
  held.clear();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(), 0) << program->Log();
}

// Registers `user` through the open routes and fetches its token the way
// qlctl does; "" when any step fails.
std::string RegisterAndFetchToken(const std::string& user, const std::string& password) {
  httplib::Client client("127.0.0.1", 18080);
  const std::string form =
      R"({"userName":")" + user + R"(","password":")" + password + R"("})";
  for (const char* route : {"users/create", "tokens/create"}) {
    auto reply = client.Post(std::string("/duzed-quellith/api/oauth/") + route, form,
                             "application/json");
    if (!reply || reply->body.find(R"("code":0)") == std::string::npos) {
      ADD_FAILURE() << route << ": " << (reply ? reply->body : std::string("no reply"));
      return "";
    }
  }
  auto listing = client.Get("/duzed-quellith/api/oauth/tokens?user-name=" + user +
                            "&password=" + password);
  if (!listing) return "";
  // The data is the rows' JSON as one JSON text, so its quotes are escaped.
  const std::string key = R"(\"token\":\")";
  const size_t at = listing->body.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return listing->body.substr(start, listing->body.find('\\', start) - start);
}

// Registration is open, so a user's token earns no large bodies: seven
// connections of one self-registered user each sending a 32 MiB body (one
// byte short, so that the server would hold it waiting for the rest) are
// refused from their heads (a declared length) or once the body passes the
// small budget (chunked), and the server's resident size stays where it was.
TEST_F(ProgramTest, AUserSendingHugeBodiesHoldsNoMemory) {
  RequireOwnNetwork();
  // The account routes read this node's IP from its node env file.
  auto program = Start({"-c", WriteConfig(kConfig)}, {}, false,
                       "NODE_IP=127.0.0.1\nNODE_TYPE=server\nVerification_Code=\n");
  ASSERT_TRUE(program->WaitServing(10200, "/heartbeat")) << program->Log();
  ASSERT_TRUE(program->WaitServing(18080, "/")) << program->Log();
  const std::string token = RegisterAndFetchToken("mallory", "mallory-pass-1");
  ASSERT_FALSE(token.empty()) << program->Log();
  const long before = ResidentKiBOf(program->pid());

  constexpr size_t kBody = 32 * 1024 * 1024;
  constexpr int kConnections = 7;
  const std::string head = "POST /duzed-quellith/api/resources/jobs/create HTTP/1.1\r\nHost: "
                           "x\r\nAuthorization: Bearer " +
                           token + "\r\nContent-Type: application/json\r\n";
  const std::string piece(64 * 1024, 'a');
  std::vector<std::unique_ptr<httpserver::testing::RawConnection>> connections;
  std::vector<std::thread> senders, readers;
  std::vector<std::string> replies(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<httpserver::testing::RawConnection>(18080));
    ASSERT_TRUE(connections.back()->ok());
    auto* connection = connections.back().get();
    const bool chunked = i % 2 == 1;
    senders.emplace_back([&, connection, chunked] {
      const std::string framing =
          chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                  : "Content-Length: " + std::to_string(kBody) + "\r\n\r\n";
      if (!connection->Send(head + framing)) return;
      for (size_t sent = 0; sent + piece.size() < kBody; sent += piece.size()) {
        const std::string chunk = chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece)
                                          : piece;
        if (!connection->Send(chunk)) return;  // refused: the server closed
      }
    });
    // Read while sending, so that the answer is in before the close.
    readers.emplace_back([connection, &reply = replies[i]] {
      reply = connection->ReadResponse(std::chrono::seconds(20));
    });
  }
  for (auto& sender : senders) sender.join();
  const long held = ResidentKiBOf(program->pid()) - before;
  for (auto& reader : readers) reader.join();
  for (const auto& reply : replies) EXPECT_EQ(httpserver::testing::StatusOf(reply), 413) << reply;
  // The sanitizer's own memory hides ours in a child's resident size.
  if (httpserver::testing::kResidentSizeMeasuresOurCode) {
    std::cout << "resident growth with " << kConnections << " user bodies of 32 MiB: " << held
              << " KiB\n";
    EXPECT_LT(held, 32 * 1024);
  }
  connections.clear();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(), 0) << program->Log();
}

// One SQLite file of the node's database, read as text rows.
class SqliteFile {
 public:
  explicit SqliteFile(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
  }
  ~SqliteFile() { sqlite3_close(db_); }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // The rows of a statement, each column as text ("NULL" for null).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        row.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
  }
  // The first column of every row.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    for (auto& row : Rows(sql)) out.push_back(row.empty() ? "" : row[0]);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

struct TableShape {
  const char* file;  // collection, the file's name without ".db"
  const char* table;
  std::vector<std::string> columns;
};

// The twelve tables with their columns, in column order.
std::vector<TableShape> ExpectedTables() {
  const std::vector<std::string> bookkeeping{"created_at", "updated_at", "deleted_at"};
  auto with = [&](std::vector<std::string> columns) {
    columns.insert(columns.end(), bookkeeping.begin(), bookkeeping.end());
    return columns;
  };
  return {
      {"networking-actions",
       "networking_actions",
       {"id", "action", "version", "nodes", "created_time", "created_by"}},
      {"networking-nodes", "networking_nodes",
       with({"id", "ip", "node_type", "host_name", "status", "ready", "reason", "verification_code",
             "relative_order", "last_version"})},
      {"nodes", "resource_nodes",
       with({"id", "ip", "node_type", "resource_version", "models", "capacity", "reserved",
             "available", "utilization", "status", "reason", "labels", "taints", "message"})},
      {"devices", "resource_devices",
       with({"id", "resource_version", "uuid", "type", "product", "factory", "ip", "driver_version",
             "runtime", "runtime_version", "capacity", "usage", "available", "core_utilization",
             "mem_utilization", "status", "reason", "labels"})},
      {"jobs", "resource_jobs",
       with({"id", "name", "resource_version", "models", "requests", "restrictions", "tolerations",
             "status", "reason", "schedule_result", "labels", "affinity", "creator"})},
      {"tasks", "resource_tasks",
       with({"id", "name", "resource_version", "requests", "restriction", "tolerations", "state",
             "reason", "host_ip", "job_name", "owner", "labels"})},
      {"actions", "resource_actions",
       with({"id", "resource_version", "action", "kind", "name", "field_path", "content",
             "synced"})},
      {"secrets", "oauth_secret", with({"id", "secret", "version", "count"})},
      {"tokens", "oauth_token",
       with({"id", "name", "user_name", "version", "token", "duration_time", "expired_time"})},
      {"users", "oauth_user", with({"id", "user_name", "password_hash"})},
      {"emails", "alert_emails",
       with({"id", "server", "port", "sender", "email_token", "receviers", "cc_receviers",
             "is_sync"})},
      {"triton_nodes", "triton_nodes", with({"id", "application", "local_ip", "remote_ip"})},
  };
}

// The administrator's rows as the database holds them.
struct AdminRows {
  std::vector<std::vector<std::string>> secrets, users, tokens;
};

class StateTest : public ProgramTest {
 protected:
  std::string File(const std::string& collection) const {
    return StateDir() + "/" + collection + ".db";
  }

  AdminRows ReadAdmin() {
    SqliteFile secrets(File("secrets")), users(File("users")), tokens(File("tokens"));
    return {secrets.Rows("SELECT id, secret, version, count, deleted_at FROM oauth_secret"),
            users.Rows("SELECT id, user_name, password_hash, deleted_at FROM oauth_user"),
            tokens.Rows("SELECT id, name, user_name, version, token, duration_time, "
                        "expired_time, deleted_at FROM oauth_token")};
  }

  // Runs the program until its heartbeat and API answer, checks the
  // heartbeat, stops it with SIGTERM and gives its log.
  std::string RunOnce(const std::vector<std::string>& extra_args = {}) {
    std::vector<std::string> args{"-c", WriteConfig(kConfig)};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    auto program = Start(args);
    EXPECT_TRUE(program->WaitServing(10200, "/heartbeat")) << program->Log();
    EXPECT_TRUE(program->WaitServing(18080, "/")) << program->Log();
    EXPECT_THAT(Get(10200, "/heartbeat"), HasSubstr(R"(200 {"status":"running","uptime":")"));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Log();
    return program->Log();
  }
};

TEST_F(StateTest, FreshStateDirectoryGetsTheTwelveTablesAndTheAdministrator) {
  RequireOwnNetwork();
  const std::string log = RunOnce();

  struct stat dir_stat {};
  ASSERT_EQ(stat(StateDir().c_str(), &dir_stat), 0);
  EXPECT_EQ(dir_stat.st_mode & 0777, 0700u);
  for (const TableShape& shape : ExpectedTables()) {
    SCOPED_TRACE(shape.table);
    struct stat file_stat {};
    ASSERT_EQ(stat(File(shape.file).c_str(), &file_stat), 0);
    EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
    SqliteFile file(File(shape.file));
    EXPECT_THAT(file.Column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                            "LIKE 'sqlite_%'"),
                ::testing::ElementsAre(shape.table));
    EXPECT_EQ(file.Column(std::string("SELECT name FROM pragma_table_info('") + shape.table + "')"),
              shape.columns);
  }

  const AdminRows admin = ReadAdmin();
  ASSERT_EQ(admin.secrets.size(), 1u);
  const auto& secret = admin.secrets[0];
  EXPECT_THAT(secret[1], ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(secret[3], "1");  // the administrator's token counts on it
  EXPECT_EQ(secret[4], "NULL");

  ASSERT_EQ(admin.users.size(), 1u);
  EXPECT_EQ(admin.users[0][1], "admin");
  auto hash = crypto::Base64Decode(admin.users[0][2]);
  ASSERT_TRUE(hash.has_value());
  EXPECT_THAT(*hash, ::testing::StartsWith("$2b$10$"));

  ASSERT_EQ(admin.tokens.size(), 1u);
  const auto& token = admin.tokens[0];
  EXPECT_EQ(token[1], "admin-token");
  EXPECT_EQ(token[2], "admin");
  EXPECT_EQ(token[3], secret[2]);
  EXPECT_EQ(token[5], "0");
  EXPECT_EQ(token[6], "NULL");  // never expires
  // Signed with the secret's text; no expiry claim.
  auto claims = crypto::VerifyToken(
      token[4], [&](int64_t) -> Result<std::string> { return secret[1]; },
      std::numeric_limits<int32_t>::max());
  ASSERT_TRUE(claims.has_value()) << claims.error();
  EXPECT_EQ(claims->user_name, "admin");
  EXPECT_EQ(std::to_string(claims->version), secret[2]);
  EXPECT_FALSE(claims->expires_at.has_value());

  for (const char* line : {"Init system secret key success", "Init system user success.",
                           "Init system token success."}) {
    EXPECT_THAT(log, HasSubstr(line));
  }
  for (const std::string& secret_text :
       {std::string(kAdminPassword), secret[1], admin.users[0][2], token[4]}) {
    EXPECT_THAT(log, Not(HasSubstr(secret_text)));
  }
}

TEST_F(StateTest, SecondStartCreatesNothing) {
  RequireOwnNetwork();
  RunOnce();
  const AdminRows first = ReadAdmin();
  ASSERT_EQ(first.tokens.size(), 1u);
  const std::string log = RunOnce();
  const AdminRows second = ReadAdmin();
  EXPECT_EQ(second.secrets, first.secrets);
  EXPECT_EQ(second.users, first.users);
  EXPECT_EQ(second.tokens, first.tokens);
  for (const char* line :
       {"Init secret key success, node had secret key, not need to create.",
        "Init system user (brimvale-admin) success, system has this user, not need to create.",
        "Init system token success, system has admin token, not need to create."}) {
    EXPECT_THAT(log, HasSubstr(line));
  }
  EXPECT_THAT(log, Not(HasSubstr("Init system token success.")));
}

TEST_F(StateTest, NewNetworkingEmptiesEveryTableBeforeTheAdministratorIsMadeAgain) {
  RequireOwnNetwork();
  RunOnce();
  const AdminRows before = ReadAdmin();
  ASSERT_EQ(before.secrets.size(), 1u);
  // Two more rows in every table, one of them soft-deleted where the table
  // has soft deletion.
  for (const TableShape& shape : ExpectedTables()) {
    SqliteFile file(File(shape.file));
    const std::string table = shape.table;
    const size_t held = file.Rows("SELECT id FROM " + table).size();
    file.Rows("INSERT INTO " + table + " (id) VALUES (NULL), (NULL)");
    if (std::ranges::count(shape.columns, "deleted_at") != 0) {
      file.Rows("UPDATE " + table +
                " SET deleted_at = '2024-01-01 00:00:00.000000000' WHERE id = "
                "(SELECT MAX(id) FROM " +
                table + ")");
    }
    EXPECT_EQ(file.Rows("SELECT id FROM " + table).size(), held + 2) << table;
  }

  for (const char* flag : {"--new-networking", "-n"}) {
    SCOPED_TRACE(flag);
    const std::string log = RunOnce({flag});
    const size_t cleared = log.find(
        "Apiserver clear all resources success, because of input params --new-networking=true.");
    ASSERT_NE(cleared, std::string::npos) << log;
    EXPECT_LT(log.find("Delete all resources from db success."), cleared);
    EXPECT_GT(log.find("Init system secret key success"), cleared);

    for (const TableShape& shape : ExpectedTables()) {
      SCOPED_TRACE(shape.table);
      SqliteFile file(File(shape.file));
      const bool oauth = std::string_view(shape.file) == "secrets" ||
                         std::string_view(shape.file) == "users" ||
                         std::string_view(shape.file) == "tokens";
      EXPECT_EQ(file.Column(std::string("SELECT COUNT(*) FROM ") + shape.table),
                std::vector<std::string>{oauth ? "1" : "0"});
    }
    const AdminRows after = ReadAdmin();
    ASSERT_EQ(after.secrets.size(), 1u);
    EXPECT_NE(after.secrets[0][1], before.secrets[0][1]);  // a fresh secret
    EXPECT_EQ(after.secrets[0][3], "1");
    ASSERT_EQ(after.users.size(), 1u);
    EXPECT_EQ(after.users[0][1], "admin");
    ASSERT_EQ(after.tokens.size(), 1u);
    EXPECT_EQ(after.tokens[0][3], after.secrets[0][2]);
  }
}

TEST_F(StateTest, MissingOrRefusedAdministratorPasswordStopsStartWithStatus1) {
  RequireOwnNetwork();
  RunOnce();
  const AdminRows before = ReadAdmin();
  struct Case {
    std::string env;
    std::string want;
  };
  const Case cases[] = {
      {"BRIMVALE_ADMIN_PASSWORD=",
       "Apiserver start failed, init share-quellith-admin oauth error, read admin password "
       "failed, no password is set"},
      {"BRIMVALE_ADMIN_PASSWORD=short",
       "Apiserver start failed, init share-quellith-admin oauth error, the administrator "
       "password is refused: it must be 8 to 40 characters long"},
      {"BRIMVALE_ADMIN_PASSWORD=" + std::string(41, 'p'), "it must be 8 to 40 characters long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Even when asked to start a new networking, nothing is emptied.
    auto program = Start({"-c", WriteConfig(kConfig), "--new-networking"}, {c.env},
                         /*hide_settings=*/true);
    EXPECT_EQ(program->Wait(), 1) << program->Log();
    const std::string log = program->Log();
    EXPECT_THAT(log, HasSubstr(c.want));
    EXPECT_THAT(log, Not(HasSubstr("Init db successfully")));
    EXPECT_THAT(log, Not(HasSubstr("short")));
  }
  const AdminRows after = ReadAdmin();
  EXPECT_EQ(after.secrets, before.secrets);
  EXPECT_EQ(after.users, before.users);
  EXPECT_EQ(after.tokens, before.tokens);

  // On a fresh state directory nothing is created either.
  std::filesystem::remove_all(StateDir());
  auto program = Start({"-c", WriteConfig(kConfig)}, {"BRIMVALE_ADMIN_PASSWORD="}, true);
  EXPECT_EQ(program->Wait(), 1) << program->Log();
  EXPECT_FALSE(std::filesystem::exists(StateDir()));
}

TEST_F(StateTest, AnAdministratorWhosePasswordNoLongerMatchesStopsTheBootstrap) {
  RequireOwnNetwork();
  RunOnce();
  // The administrator token was withdrawn and the shared password changed
  // since: the token cannot be made again with it.
  {
    SqliteFile tokens(File("tokens"));
    tokens.Rows("DELETE FROM oauth_token");
  }
  auto program =
      Start({"-c", WriteConfig(kConfig)}, {"BRIMVALE_ADMIN_PASSWORD=another-admin-password"});
  EXPECT_EQ(program->Wait(), 1) << program->Log();
  const std::string log = program->Log();
  EXPECT_THAT(log, HasSubstr("Apiserver start failed, init share-quellith-admin oauth error, "
                             "check password and passwordhash failed"));
  EXPECT_THAT(log, Not(HasSubstr("another-admin-password")));
  EXPECT_THAT(log, HasSubstr("Close db successfully."));
}

TEST_F(StateTest, ASecondServerOnTheSameStateStopsAtOnceNamingTheFirst) {
  RequireOwnNetwork();
  const std::string config = WriteConfig(kConfig);
  auto first = Start({"-c", config});
  ASSERT_TRUE(first->WaitServing(18080, "/")) << first->Log();
  const AdminRows before = ReadAdmin();

  auto second = Start({"-c", config});
  EXPECT_EQ(second->Wait(), 1) << second->Log();
  const std::string log = second->Log();
  EXPECT_THAT(log, HasSubstr("Apiserver start failed, the database state " + StateDir() +
                             " is held by another API server (pid " + std::to_string(first->pid()) +
                             ", lock file " + StateDir() + "/apiserver.lock)"));
  EXPECT_THAT(log, Not(HasSubstr("Init db")));

  // The first one goes on serving on untouched state.
  EXPECT_THAT(Get(10200, "/heartbeat"), HasSubstr("200 "));
  const AdminRows after = ReadAdmin();
  EXPECT_EQ(after.secrets, before.secrets);
  EXPECT_EQ(after.users, before.users);
  EXPECT_EQ(after.tokens, before.tokens);
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(), 0);
}

TEST_F(StateTest, TwoServersStartedTogetherBootstrapOnce) {
  RequireOwnNetwork();
  const std::string config = WriteConfig(kConfig);
  auto a = Start({"-c", config});
  auto b = Start({"-c", config});
  // One of them ends with the lock message; the other serves.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (a->Running() && b->Running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Program& loser = a->Running() ? *b : *a;
  Program& winner = a->Running() ? *a : *b;
  EXPECT_EQ(loser.Wait(), 1);
  EXPECT_THAT(loser.Log(), HasSubstr("is held by another API server (pid " +
                                     std::to_string(winner.pid()) + ", lock file "));
  ASSERT_TRUE(winner.WaitServing(18080, "/")) << winner.Log();
  const AdminRows admin = ReadAdmin();
  EXPECT_EQ(admin.secrets.size(), 1u);
  EXPECT_EQ(admin.users.size(), 1u);
  EXPECT_EQ(admin.tokens.size(), 1u);
  winner.Signal(SIGTERM);
  EXPECT_EQ(winner.Wait(), 0);
}

TEST_F(StateTest, TheMysqlStateIsLockedToo) {
  RequireOwnNetwork();
  // The first server holds the lock while it waits on its database host.
  SilentServer database(3306);
  ASSERT_TRUE(database.ok());
  const std::string config = WriteConfig(kMysqlConfig);
  auto first = Start({"-c", config});
  ASSERT_TRUE(database.AwaitClient()) << first->Log();
  auto second = Start({"-c", config});
  EXPECT_EQ(second->Wait(), 1) << second->Log();
  EXPECT_THAT(second->Log(), HasSubstr("Apiserver start failed, the database state " + StateDir() +
                                       " is held by another API server (pid " +
                                       std::to_string(first->pid()) + ", "));
}

}  // namespace
}  // namespace quellith::apiserver_app

// The jobs commands against a loopback server that records requests.
#include "pkg/cli/jobs/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "pkg/cli/homeconfig/testing/home_fixture.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::cli::jobs {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;
using homeconfig::testing::TempDir;
using homeconfig::testing::WriteFile;
using ::testing::HasSubstr;

constexpr const char* kJobs = "/duzed-quellith/api/resources/jobs";
constexpr const char* kCreate = "/duzed-quellith/api/resources/jobs/create";
constexpr const char* kDelete = "/duzed-quellith/api/resources/jobs/delete";
constexpr const char* kValidate = "/duzed-quellith/api/oauth/tokens/validate";

class JobCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    config_ = (dir_.path() / "config").string();
    WriteFile(config_,
              "server: 127.0.0.1\nport: " + std::to_string(server_.port()) + "\ntoken: tok\n");
    env_.out = &out_;
    env_.now = *v1::Time::ParseRFC3339("2026-12-16T12:00:00Z");
  }

  // The requests after the token check, which every networked command
  // sends first.
  std::vector<RecordedRequest> Sent() {
    auto requests = server_.Requests();
    EXPECT_FALSE(requests.empty());
    if (requests.empty()) return {};
    EXPECT_EQ(requests[0].path, kValidate);
    EXPECT_EQ(requests[0].query, "token=tok");
    requests.erase(requests.begin());
    for (const auto& request : requests) EXPECT_EQ(request.authorization, "Bearer tok");
    return requests;
  }
  std::string Dir(const std::string& name) {
    auto path = dir_.path() / name;
    std::filesystem::create_directories(path);
    return path.string();
  }

  TempDir dir_;
  RecordingServer server_;
  std::string config_;
  std::ostringstream out_;
  Environment env_;
};

TEST_F(JobCommands, CreateFromFlags) {
  struct Case {
    std::string name;
    CreateOptions options;
    std::string body;
  };
  const Case cases[] = {
      {"everything",
       {.name = "j1",
        .cpu = "500m",
        .mem = "1Gi",
        .device_type = "gpu",
        .device_factory = "nvidia",
        .device_core = "1",
        .device_mem = "2Gi",
        .conditions = {"zone=east", "nodeIp=10.0.0.1"},
        .tolerations = {"t=v"},
        .affinity = {"a=b", "c="},
        .model_name = "resnet"},
       R"({"kind":"Job","metadata":{"name":"j1"},"spec":{"requests":{"cpu":"500m","memory":"1Gi",)"
       R"("devices":[{"type":"gpu","factory":"nvidia","core":"1","deviceMemory":"2Gi"}]},)"
       R"("model":"resnet","restrictions":[{"conditions":{"nodeIp":"10.0.0.1","zone":"east"}}],)"
       R"("tolerations":{"t":"v"},"affinity":{"a":"b","c":""}},"status":{}})"},
      {"defaults",
       {.name = "j2"},
       R"({"kind":"Job","metadata":{"name":"j2"},"spec":{"requests":{"cpu":"100m","memory":"200Mi"}},"status":{}})"},
      {"device flags without a type add nothing",
       {.name = "j3", .device_factory = "amd", .device_core = "bad", .device_mem = "bad"},
       R"({"kind":"Job","metadata":{"name":"j3"},"spec":{"requests":{"cpu":"100m","memory":"200Mi"}},"status":{}})"},
      {"a later key replaces an earlier one",
       {.name = "j4", .conditions = {"zone=", "zone=east"}},
       R"({"kind":"Job","metadata":{"name":"j4"},"spec":{"requests":{"cpu":"100m","memory":"200Mi"},)"
       R"("restrictions":[{"conditions":{"zone":"east"}}]},"status":{}})"},
  };
  for (auto c : cases) {
    server_.ClearRequests();
    out_.str("");
    c.options.config = config_;
    auto created = CreateJobs(c.options, env_);
    ASSERT_TRUE(created) << c.name << ": " << created.error();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].path, kCreate);
    EXPECT_EQ(sent[0].body, c.body) << c.name;
    EXPECT_EQ(out_.str(), "create job=" + c.options.name + " success by cli command.\n");
  }
}

TEST_F(JobCommands, CreateRefusedBeforeTheConfigurationIsRead) {
  struct Case {
    CreateOptions options;
    std::string error;
  };
  const Case cases[] = {
      {{.name = "j", .conditions = {"a=b=c"}},
       "parse input params --conditions failed, please intput format like: "
       "--conditions=\"k1=v1,k2=v2\" ."},
      {{.name = "j", .tolerations = {"novalue"}},
       "parse input params --tolerations failed, please intput format like: "
       "--tolerations=\"k1=v1,k2=v2\" ."},
      {{.name = "j", .cpu = "abc"}, "parse input params --cpu failed, "},
      {{.name = "j", .mem = "1Zi"}, "parse input params --mem failed, "},
      {{.name = "j", .device_type = "gpu", .device_core = "x"},
       "parse input params --device-core failed, "},
      {{.name = "j", .device_type = "gpu", .device_mem = "-"},
       "parse input params --device-mem failed, "},
      {{}, "exec create job command failed, please input params --help."},
  };
  for (auto c : cases) {
    out_.str("");
    c.options.config = (dir_.path() / "missing").string();
    auto created = CreateJobs(c.options, env_);
    ASSERT_FALSE(created);
    EXPECT_THAT(created.error(), ::testing::StartsWith(c.error));
    EXPECT_EQ(out_.str(), "");  // the loader would have named the missing file
  }
  EXPECT_TRUE(server_.Requests().empty());
}

const char* kJobFile = "kind: Job\nmetadata:\n  name: %s\nspec:\n  requests:\n    cpu: 1\n";

std::string JobFile(const std::string& name) {
  std::string text = kJobFile;
  return text.replace(text.find("%s"), 2, name);
}

std::string JobBody(const std::string& name) {
  return R"({"kind":"Job","metadata":{"name":")" + name +
         R"("},"spec":{"requests":{"cpu":"1"}},"status":{}})";
}

TEST_F(JobCommands, CreateFromFiles) {
  const std::string dir = Dir("jobs");
  WriteFile(dir + "/c.yml", JobFile("third"));
  WriteFile(dir + "/a.yaml", JobFile("first"));
  WriteFile(dir + "/b.yaml", JobFile("second"));
  server_.ReplyToBody(kCreate, "second", 200, ErrorEnvelope(-1, "job second already exists"));
  auto created = CreateJobs({.config = config_, .file_path = dir}, env_);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(),
            "create job=second failed, create jobs resource by api failed, get data from http "
            "failed, parse response error job second already exists.");
  EXPECT_EQ(out_.str(), "create job=first success by cli command.\n");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, JobBody("first"));
  EXPECT_EQ(sent[1].body, JobBody("second"));
}

TEST_F(JobCommands, CreateFromFilesReadsEveryFileFirst) {
  const std::string dir = Dir("bad");
  WriteFile(dir + "/a.yaml", JobFile("first"));
  WriteFile(dir + "/b.yaml", "metadata: [unclosed\n");
  WriteFile(dir + "/c.yml", JobFile("third"));
  auto created = CreateJobs({.config = config_, .file_path = dir}, env_);
  ASSERT_FALSE(created);
  // The decoder's line and column come with the file they belong to.
  EXPECT_THAT(created.error(),
              ::testing::StartsWith("parse data from yaml failed, file " + dir + "/b.yaml: "));
  EXPECT_THAT(created.error(), HasSubstr("line"));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(out_.str(), "");

  // A directory without YAML files creates nothing and succeeds silently.
  server_.ClearRequests();
  const std::string empty = Dir("empty");
  WriteFile(empty + "/notes.txt", JobFile("x"));
  ASSERT_TRUE(CreateJobs({.config = config_, .file_path = empty}, env_));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(out_.str(), "");
}

TEST_F(JobCommands, CreateFromFileSendsNoStatusAndWinsOverFlags) {
  const std::string file = (dir_.path() / "copy.yaml").string();
  WriteFile(file,
            "kind: Job\n"
            "metadata:\n  name: copied\n  resourceVersion: 1765000000000\n  labels:\n    a: 0123\n"
            "spec:\n  requests:\n    cpu: 500m\n    memory: 1Gi\n"
            "  restrictions:\n  - conditions:\n      zone: east\n"
            "status:\n  state: Running\n  reason: old\n"
            "  scheduleResult:\n  - taskName: copied-0\n    ip: 10.0.0.9\n");
  auto created = CreateJobs(
      {.config = config_, .file_path = file, .name = "ignored", .cpu = "abc", .conditions = {"x"}},
      env_);
  ASSERT_TRUE(created) << created.error();
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"kind":"Job","metadata":{"name":"copied","resourceVersion":1765000000000,)"
            R"("labels":{"a":"0123"}},"spec":{"requests":{"cpu":"500m","memory":"1Gi"},)"
            R"("restrictions":[{"conditions":{"zone":"east"}}]},"status":{}})");
  EXPECT_EQ(out_.str(), "create job=copied success by cli command.\n");
}

std::string ListReply(const std::vector<std::string>& jobs);
std::string Listed(const std::string& name, const std::string& rest);

TEST_F(JobCommands, DeleteSendsTheJobsFoundAndReportsTheNamesNoJobHas) {
  server_.Reply(kJobs, 200, ListReply({}));
  server_.ReplyToQuery(kJobs, "name=alpha", 200, ListReply({Listed("alpha", "}")}));
  server_.ReplyToQuery(kJobs, "name=beta", 200, ListReply({Listed("beta", "}")}));
  // Stored names hold no invalid UTF-8 (the JSON writer replaced it): the
  // query carries the name as the body would.
  server_.ReplyToQuery(kJobs, "name=x%EF%BF%BD", 200, ListReply({Listed("x\ufffd", "}")}));
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> queries;  // the look-ups, in order
    std::string deleted;               // the delete's body; none: no delete sent
    std::string out;
    std::string error;
  };
  const Case cases[] = {
      {{"alpha", "beta"},
       {"name=alpha", "name=beta"},
       R"({"name":["alpha","beta"]})",
       "delete jobs=alpha,beta success by cli command.\n",
       ""},
      // A job named "a,b" cannot be addressed: the list flag splits it, and
      // neither part names a job.
      {{"alpha", "a", "b"},
       {"name=alpha", "name=a", "name=b"},
       R"({"name":["alpha"]})",
       "delete jobs=alpha success by cli command.\n",
       "delete jobs failed, no job is named a, b."},
      {{"gone\x1b[2J"},
       {"name=gone%1B%5B2J"},
       "",
       "",
       "delete jobs failed, no job is named gone\\x1b[2J."},
      {{"x\xff"},
       {"name=x%EF%BF%BD"},
       R"({"name":["x\ufffd"]})",
       "delete jobs=x\xff success by cli command.\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.front());
    server_.ClearRequests();
    out_.str("");
    auto deleted = DeleteJobs({.config = config_, .names = c.names}, env_);
    if (c.error.empty()) {
      EXPECT_TRUE(deleted) << deleted.error();
    } else {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error(), c.error);
    }
    EXPECT_EQ(out_.str(), c.out);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), c.queries.size() + (c.deleted.empty() ? 0 : 1));
    for (size_t i = 0; i < c.queries.size(); ++i) {
      EXPECT_EQ(sent[i].method, "GET");
      EXPECT_EQ(sent[i].path, kJobs);
      EXPECT_EQ(sent[i].query, c.queries[i]);
    }
    if (!c.deleted.empty()) {
      EXPECT_EQ(sent.back().path, kDelete);
      EXPECT_EQ(sent.back().body, c.deleted);
    }
  }

  server_.Reply(kDelete, 200, ErrorEnvelope(-1, "no rights"));
  auto deleted = DeleteJobs({.config = config_, .names = {"alpha"}}, env_);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(),
            "delete jobs resource by api failed, get data from http failed, parse response error "
            "no rights.");
}

// A job as the server lists it.
std::string Listed(const std::string& name, const std::string& rest) {
  return R"({"kind":"Job","metadata":{"name":")" + name + "\"" + rest + "}";
}

std::string ListReply(const std::vector<std::string>& jobs) {
  std::string list;
  for (const auto& job : jobs) list += (list.empty() ? "" : ",") + job;
  return OkEnvelope(R"({"numbers":)" + std::to_string(jobs.size()) + R"(,"list":[)" + list + "]}");
}

const std::string kRunning = Listed(
    "j1",
    R"(,"labels":{"zone":"east","gpu":"a100"}},"spec":{"requests":{"cpu":"500m","memory":"1Gi",)"
    R"("devices":[{"type":"gpu","factory":"nvidia","core":"1","deviceMemory":"2Gi"}]}},)"
    R"("status":{"state":"Running","scheduleResult":[{"taskName":"j1-0","ip":"10.0.0.1"}],)"
    R"("timestamp":{"createdTime":"2026-12-16T11:58:30Z"}})");
const std::string kPending = Listed(
    "a-long-job-%",
    R"(},"spec":{"requests":{"memory":"200Mi"}},"status":{"state":"Pending","reason":"no node %d"})");

TEST_F(JobCommands, ListTables) {
  server_.Reply(kJobs, 200, ListReply({kRunning, kPending}));
  struct Case {
    std::string name;
    ListOptions options;
    std::string want;
  };
  const Case cases[] = {
      {"default",
       {},
       "Name           Status    ScheduleResult   AGE\n"
       "j1             Running   j1-0/10.0.0.1    1m\n"
       "a-long-job-%   Pending                    \n"},
      {"only exactly wide is wide",
       {.filters = {.output = "WIDE"}},
       "Name           Status    ScheduleResult   AGE\n"
       "j1             Running   j1-0/10.0.0.1    1m\n"
       "a-long-job-%   Pending                    \n"},
      {"wide",
       {.filters = {.output = "wide"}},
       "Name           Status    ScheduleResult   CPU     MEM     Devices            AGE   Reason\n"
       "j1             Running   j1-0/10.0.0.1    500m    1Gi     gpu/nvidia/1/2Gi   1m    \n"
       "a-long-job-%   Pending                    <nil>   200Mi                            "
       "no node %d\n"},
      {"labels, rows without labels stay aligned",
       {.filters = {.labels_and = {"a=b"}, .labels_or = {"ZONE", "gpu="}}},
       "Name           Status    ScheduleResult   AGE   Labels\n"
       "j1             Running   j1-0/10.0.0.1    1m    gpu=a100,zone=east\n"
       "a-long-job-%   Pending                    \n"},
      {"wide with labels",
       {.filters = {.output = "wide", .labels_and = {"zone=east"}}},
       "Name           Status    ScheduleResult   CPU     MEM     Devices            AGE   Reason  "
       " Labels\n"
       "j1             Running   j1-0/10.0.0.1    500m    1Gi     gpu/nvidia/1/2Gi   1m            "
       " zone=east\n"
       "a-long-job-%   Pending                    <nil>   200Mi                            no node "
       "%d\n"},
  };
  for (auto c : cases) {
    out_.str("");
    c.options.config = config_;
    auto listed = ListJobs(c.options, env_);
    ASSERT_TRUE(listed) << c.name << ": " << listed.error();
    EXPECT_EQ(out_.str(), c.want) << c.name;
  }
}

TEST_F(JobCommands, ListQueryAndFailures) {
  server_.Reply(kJobs, 200, ListReply({kRunning}));
  ASSERT_TRUE(ListJobs({.config = config_,
                        .name = "j1",
                        .status = "Running",
                        .filters = {.labels_and = {"a=b"}, .labels_or = {"c=d", "e"}}},
                       env_));
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].query, "condition=or&labels=c%3Dd&labels=e&name=j1&status=Running");

  // A bad labels item fails once a listed job has labels; no line of the
  // table is printed.
  out_.str("");
  auto listed = ListJobs({.config = config_, .filters = {.labels_and = {"a=b=c"}}}, env_);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "input labels params error, label=a=b=c format error.");
  EXPECT_EQ(out_.str(), "");

  struct Case {
    std::string reply;
    std::string want;  // the output, or the error when it starts with "!"
  };
  const Case cases[] = {
      {OkEnvelope("null"), "No resources found\n"},
      {OkEnvelope(R"({"numbers":0,"list":null})"), "No resources found\n"},
      {OkEnvelope(R"({"numbers":0,"list":[]})"), "No resources found\n"},
      {OkEnvelope(R"("[]")"), "!jobs resources convert format failed."},
      {OkEnvelope("[1]"), "!jobs resources convert format failed."},
      {OkEnvelope(R"({"list":7})"), "!Error unmarshaling jobs resources JSON to struct: "},
      {ErrorEnvelope(-1, "refused"),
       "!get jobs resource by api failed, get data from http failed, parse response error "
       "refused."},
  };
  for (const auto& c : cases) {
    out_.str("");
    server_.Reply(kJobs, 200, c.reply);
    auto result = ListJobs({.config = config_}, env_);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(result) << c.reply;
      EXPECT_THAT(result.error(), ::testing::StartsWith(c.want.substr(1)));
      EXPECT_EQ(out_.str(), "");
    } else {
      ASSERT_TRUE(result) << c.reply << ": " << result.error();
      EXPECT_EQ(out_.str(), c.want);
    }
  }
}

TEST_F(JobCommands, Describe) {
  server_.Reply(kJobs, 200, ListReply({}));
  // An unknown format is met only when a job was found.
  ASSERT_TRUE(DescribeJob({.config = config_, .name = "x", .format = "xml"}, env_));
  EXPECT_EQ(out_.str(), "No resources found\n");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "name=x");

  server_.Reply(kJobs, 200,
                ListReply({Listed("x", R"(},"spec":{"model":"m"},"status":{"state":"Pending"})")}));
  out_.str("");
  auto described = DescribeJob({.config = config_, .name = "x", .format = "xml"}, env_);
  ASSERT_FALSE(described);
  EXPECT_EQ(described.error(),
            "Unsupport output format, you can input --help params to get details.");
  EXPECT_EQ(out_.str(), "");

  ASSERT_TRUE(DescribeJob({.config = config_, .name = "x"}, env_));
  EXPECT_EQ(out_.str(),
            "\nkind: Job\nmetadata:\n  name: x\nspec:\n  model: m\nstatus:\n  state: Pending\n\n");
  out_.str("");
  ASSERT_TRUE(DescribeJob({.config = config_, .name = "x", .format = "json"}, env_));
  EXPECT_EQ(out_.str(),
            "\n{\n  \"kind\": \"Job\",\n  \"metadata\": {\n    \"name\": \"x\"\n  },\n  \"spec\": "
            "{\n    \"model\": \"m\"\n  },\n  \"status\": {\n    \"state\": \"Pending\"\n  }\n}\n");
}

}  // namespace
}  // namespace quellith::cli::jobs

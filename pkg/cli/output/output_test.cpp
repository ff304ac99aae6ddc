// The shared output pieces of the list and describe commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/cli/output/columns.h"
#include "pkg/cli/output/details.h"
#include "pkg/cli/output/labels.h"
#include "pkg/cli/output/list_flags.h"
#include "pkg/cli/output/summary.h"
#include "pkg/cli/output/table.h"
#include "pkg/cli/output/yaml_input.h"

namespace quellith::cli::output {
namespace {

using v1::Time;

Time At(const char* rfc3339) { return *Time::ParseRFC3339(rfc3339); }

TEST(Age, Texts) {
  const Time now = At("2026-12-16T00:00:00Z");
  struct Case {
    Time point;
    std::string want;
  };
  const Case cases[] = {
      {At("2026-12-14T18:53:00Z"), "1d5h"},  // 1 day 5 hours 7 minutes
      {At("2026-12-14T00:00:00Z"), "2d"},
      {At("2026-12-15T21:00:00Z"), "3h"},
      {At("2026-12-15T21:30:00Z"), "2h30m"},
      {At("2026-12-15T23:54:01Z"), "5m"},  // 5 minutes 59 seconds
      {At("2026-12-15T23:59:18Z"), "42s"},
      {now, "0s"},
      {At("2026-12-16T00:01:30Z"), "1m"},         // 90 seconds ahead
      {At("2026-12-15T23:59:58.1Z"), "1s"},       // 1.9 seconds, truncated
      {At("2026-12-16T00:00:00.9+00:00"), "0s"},  // a fraction ahead
      {Time(), "739965d"},                        // the zero time
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertDetailedTimeAgo(c.point, now), c.want) << c.point.RFC3339();
  }
  // The far ends of the range either way round stay whole.
  EXPECT_EQ(ConvertDetailedTimeAgo(At("9999-12-31T23:59:59Z"), Time()), "3652058d23h");
}

TEST(DevicesSummary, QuantitiesAndAbsentOnes) {
  const auto q = [](const char* text) { return *v1::Quantity::Parse(text); };
  EXPECT_EQ(PrintDevicesInfo({}), "");
  EXPECT_EQ(PrintDevicesInfo(
                {{"gpu", "nvidia", q("1000m"), q("1024Mi")}, {"npu", "", std::nullopt, q("2Gi")}}),
            "gpu/nvidia/1/1Gi,npu//<nil>/2Gi");
}

TEST(TableWriter, AlignsOverAllLines) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string want;
  };
  const Case cases[] = {
      {"ragged labels rows stay aligned",
       {"Name\tStatus\tLabels", "a\tRunning\tzone=east", "bbbbbb\tPending"},
       "Name     Status    Labels\n"
       "a        Running   zone=east\n"
       "bbbbbb   Pending\n"},
      {"widths count characters",
       {"Name\tAGE", "j\u00f6b\u4e2d\t1s", "x\t2s"},
       "Name   AGE\n"
       "j\u00f6b\u4e2d   1s\n"
       "x      2s\n"},
      {"percent signs are literal", {"a%d\t%s%%", "b\tc"}, "a%d   %s%%\nb     c\n"},
      {"leading empty cells are tabs",
       {"Name\tIP\tState", "\t\tx", "\tip\ty"},
       "Name   IP   State\n\t\tx\n\tip   y\n"},
      {"no lines", {}, ""},
  };
  for (const auto& c : cases) {
    TableWriter table;
    for (const auto& line : c.lines) table.Line(line);
    std::ostringstream out;
    table.Flush(out);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

// A stored name may hold control characters (stored before the server
// refused them): a cell shows them escaped, so it cannot clear the screen,
// colour the table or start a row of its own.
TEST(TableWriter, CellsShowControlCharactersEscaped) {
  TableWriter table;
  table.Cells({"Name", "Status"});
  table.Cells({"ctl\x1b[31mred", "Running"});
  table.Cells({"two\nfake\tRunning", "Pending"});
  table.Cells(
      {"c1\xc2\x9b"
       "2J\x7f",
       "\xc3\xa9t\xc3\xa9 \xc2\xa0"});
  std::ostringstream out;
  table.Flush(out);
  EXPECT_EQ(out.str(),
            "Name                     Status\n"
            "ctl\\x1b[31mred           Running\n"
            "two\\x0afake\\x09Running   Pending\n"
            "c1\\u009b2J\\x7f           \xc3\xa9t\xc3\xa9 \xc2\xa0\n");
}

// A row of a made-up kind, for the column printer.
struct Row {
  std::string name;
  std::string note;
  v1::Labels labels;
  bool listed = true;
};

constexpr Column<Row> kRowColumns[] = {
    {"Name", Shown::kAlways, [](const Row& r, const Time&) { return r.name; }},
    {"Note", Shown::kWide, [](const Row& r, const Time&) { return r.note; }},
    {"Seen", Shown::kAlways,
     [](const Row&, const Time& now) {
       return ConvertDetailedTimeAgo(At("2026-12-16T11:00:00Z"), now);
     }},
};

TEST(ColumnTable, WideColumnsLabelsAndLeftOutRows) {
  const std::vector<Row> rows = {
      {"a", "first", {{"zone", "east"}}},
      {"hidden", "x", {}, false},
      {"b\tc", "", {}},
  };
  const Table<Row> labelled{.columns = kRowColumns,
                            .labels = [](const Row& r) -> const v1::Labels& { return r.labels; },
                            .shown = [](const Row& r) { return r.listed; }};
  const Table<Row> plain{.columns = kRowColumns};
  struct Case {
    std::string name;
    const Table<Row>* table;
    ListFilters filters;
    std::string want;
  };
  const Case cases[] = {
      {"narrow",
       &labelled,
       {},
       "Name     Seen\n"
       "a        1h\n"
       "b\\x09c   1h\n"},
      {"only exactly wide is wide",
       &labelled,
       {.output = "Wide"},
       "Name     Seen\n"
       "a        1h\n"
       "b\\x09c   1h\n"},
      {"wide",
       &labelled,
       {.output = "wide"},
       "Name     Note    Seen\n"
       "a        first   1h\n"
       "b\\x09c           1h\n"},
      {"labels last; a row without labels has no cell",
       &labelled,
       {.output = "wide", .labels_and = {"zone"}},
       "Name     Note    Seen   Labels\n"
       "a        first   1h     zone=east\n"
       "b\\x09c           1h\n"},
      {"no Labels column for a kind without labels; every row shown",
       &plain,
       {.labels_and = {"zone"}},
       "Name     Seen\n"
       "a        1h\n"
       "hidden   1h\n"
       "b\\x09c   1h\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    auto printed = PrintTable(*c.table, rows, c.filters, At("2026-12-16T12:00:00Z"), out);
    ASSERT_TRUE(printed) << c.name << ": " << printed.error();
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
  // A labels item that cannot be read fails the table before any line.
  std::ostringstream out;
  auto bad = PrintTable(labelled, rows, {.labels_or = {"a=b=c"}}, At("2026-12-16T12:00:00Z"), out);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "input labels params error, label=a=b=c format error.");
  EXPECT_EQ(out.str(), "");
}

TEST(LabelsCell, Matches) {
  const v1::Labels labels = {{"zone", "East"}, {"gpu.vendor", "NVIDIA"}, {"arch", "arm64"}};
  struct Case {
    std::vector<std::string> items;
    v1::Labels labels;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{"zone="}, labels, "zone=East"},
      {{"Zone="}, labels, ""},
      {{"zone=East"}, labels, "zone=East"},
      {{"zone=east"}, labels, ""},
      {{"GPU"}, labels, "gpu.vendor=NVIDIA"},
      {{"nvidia"}, labels, "gpu.vendor=NVIDIA"},
      {{"ST", "ar"}, labels, "zone=East,arch=arm64"},  // words in item order
      // Repeats dropped, first place kept; a later key replaces an earlier one.
      {{"zone=", "EAST", "zone"}, labels, "zone=East"},
      {{"zone=x", "zone="}, labels, "zone=East"},
      {{}, labels, std::nullopt},
      {{"zone="}, {}, std::nullopt},
      {{"a=b=c"}, {}, std::nullopt},  // fails only once a record has labels
  };
  for (const auto& c : cases) {
    auto cell = PrintExistLables(c.items, c.labels);
    ASSERT_TRUE(cell) << cell.error();
    EXPECT_EQ(*cell, c.want) << ::testing::PrintToString(c.items);
  }
  auto bad = PrintExistLables({"zone=", "a=b=c"}, labels);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "input labels params error, label=a=b=c format error.");
}

TEST(ListFilters, QueryAndColumns) {
  struct Case {
    ListFilters filters;
    std::vector<std::string> labels;
    bool or_condition;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{.labels_and = {"a=b", "c"}}, {"a=b", "c"}, false},
      {{.labels_and = {"a=b"}, .labels_or = {"c=d", "e"}}, {"c=d", "e"}, true},
  };
  for (const auto& c : cases) {
    clientset::Conditions query;
    AddLabelConditions(c.filters, query);
    EXPECT_EQ(LabelItems(c.filters), c.labels);
    if (c.labels.empty()) {
      EXPECT_TRUE(query.empty());
      continue;
    }
    EXPECT_EQ(query.at("labels").Texts(), c.labels);
    EXPECT_EQ(query.count("condition"), c.or_condition ? 1u : 0u);
    if (c.or_condition) {
      EXPECT_EQ(query.at("condition").Texts(), std::vector<std::string>{"or"});
    }
  }
  EXPECT_TRUE(Wide({.output = "wide"}));
  EXPECT_FALSE(Wide({.output = "WIDE"}));
  EXPECT_FALSE(Wide({}));
}

v1::Job DescribedJob() {
  v1::Job job;
  job.TypeMeta.Kind = "Job";
  job.ObjectMeta.Name = "<a&b>";
  job.ObjectMeta.Labels = {{"zeta", "true"}, {"alpha", "123"}};
  job.Spec.Model = "m";
  job.Status.State = "Running";
  return job;
}

TEST(Details, JsonAndYaml) {
  struct Case {
    std::string format;
    std::string want;
  };
  const Case cases[] = {
      {"json",
       "\n{\n"
       "  \"kind\": \"Job\",\n"
       "  \"metadata\": {\n"
       "    \"name\": \"\\u003ca\\u0026b\\u003e\",\n"
       "    \"labels\": {\n"
       "      \"alpha\": \"123\",\n"
       "      \"zeta\": \"true\"\n"
       "    }\n"
       "  },\n"
       "  \"spec\": {\n"
       "    \"model\": \"m\"\n"
       "  },\n"
       "  \"status\": {\n"
       "    \"state\": \"Running\"\n"
       "  }\n"
       "}\n"},
      {"yaml",
       "\nkind: Job\n"
       "metadata:\n"
       "  labels:\n"
       "    alpha: \"123\"\n"
       "    zeta: \"true\"\n"
       "  name: <a&b>\n"
       "spec:\n"
       "  model: m\n"
       "status:\n"
       "  state: Running\n"
       "\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    auto printed = PrintRecordDetails(c.format, DescribedJob(), out);
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_EQ(out.str(), c.want) << c.format;
  }
  for (const std::string format : {"YAML", "Json", "xml", ""}) {
    std::ostringstream out;
    auto printed = PrintRecordDetails(format, DescribedJob(), out);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), kUnsupportedFormat);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(Details, InvalidUtf8IsReplaced) {
  v1::Job job;
  job.ObjectMeta.Name = "a\xff";
  std::ostringstream json, yaml;
  ASSERT_TRUE(PrintRecordDetails("json", job, json));
  EXPECT_THAT(json.str(), ::testing::HasSubstr(R"("name": "a\ufffd")"));
  ASSERT_TRUE(PrintRecordDetails("yaml", job, yaml));
  EXPECT_EQ(yaml.str(), "\nmetadata:\n  name: a\uFFFD\nspec: {}\nstatus: {}\n\n");
}

// The details views print no control byte raw: JSON escapes them in its
// strings (DEL and C1 too), YAML quotes and escapes the texts holding them;
// both read back as the stored text.
TEST(Details, ControlCharactersArePrintedEscaped) {
  v1::Job job;
  const std::string name =
      "a\x1b[2J\r\x7f\xc2\x9b"
      "b";
  job.ObjectMeta.Name = name;
  job.ObjectMeta.Labels = {{"k\x07", "v\xc2\x85"}};
  auto raw_control = [](const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
      if (c == 0xc2 && i + 1 < text.size() &&
          (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) {
        return true;
      }
    }
    return false;
  };
  for (const std::string format : {"json", "yaml"}) {
    SCOPED_TRACE(format);
    std::ostringstream out;
    ASSERT_TRUE(PrintRecordDetails(format, job, out));
    EXPECT_FALSE(raw_control(out.str())) << out.str();
    auto back =
        format == "json" ? v1::FromJson<v1::Job>(out.str()) : ReadYamlRecord<v1::Job>(out.str());
    ASSERT_TRUE(back) << back.error() << out.str();
    EXPECT_EQ(back->ObjectMeta.Name, name);
    EXPECT_EQ(back->ObjectMeta.Labels, job.ObjectMeta.Labels);
  }
}

TEST(Details, YamlReadsBackAsTheSameRecord) {
  v1::Job job = DescribedJob();
  job.ObjectMeta.Labels = {{"a", ""},         {"b", "~"},    {"c", "null"}, {"d", "0x1F"},
                           {"e", "1.5"},      {"f", "yes"},  {"g", "0123"}, {"h", "plain"},
                           {"i", "10.0.0.1"}, {"j", "1:30"}, {"k", ".5"},   {"l", "1_000"}};
  std::ostringstream out;
  ASSERT_TRUE(PrintRecordDetails("yaml", job, out));
  EXPECT_THAT(out.str(), ::testing::HasSubstr("    h: plain\n    i: 10.0.0.1\n"));
  auto back = ReadYamlRecord<v1::Job>(out.str());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, job) << out.str();
}

TEST(YamlReader, ThroughTheJsonForm) {
  struct Case {
    std::string name;
    std::string document;
    std::string want_json;
  };
  const Case cases[] = {
      {"keys in any case", "KIND: Job\nMetaData:\n  NAME: j\nspec:\n  Requests:\n    CPU: 500m\n",
       R"({"kind":"Job","metadata":{"name":"j"},"spec":{"requests":{"cpu":"500m"}},"status":{}})"},
      {"plain scalars kept as written where the record holds text",
       "metadata:\n  name: 0123\n  labels:\n    a: true\n    b: 1.50\n    c: 7\nspec:\n  model: "
       "null\n",
       R"({"metadata":{"name":"0123","labels":{"a":"true","b":"1.50","c":"7"}},"spec":{},"status":{}})"},
      {"quantities as text and as number",
       "spec:\n  requests:\n    cpu: 2\n    memory: 1Gi\n    devices:\n    - type: gpu\n      "
       "core: 0.5\n      deviceMemory: \"512Mi\"\n",
       R"({"metadata":{},"spec":{"requests":{"cpu":"2","memory":"1Gi","devices":[{"type":"gpu","core":"500m","deviceMemory":"512Mi"}]}},"status":{}})"},
      {"unknown keys ignored, restrictions plural only",
       "metadata: {name: j, extra: 1}\nspec:\n  restriction:\n  - conditions: {a: b}\n  "
       "restrictions:\n  - conditions: {zone: east}\n",
       R"({"metadata":{"name":"j"},"spec":{"restrictions":[{"conditions":{"zone":"east"}}]},"status":{}})"},
      {"integers from integers", "metadata:\n  name: j\n  resourceVersion: 1700000000000\n",
       R"({"metadata":{"name":"j","resourceVersion":1700000000000},"spec":{},"status":{}})"},
      {"the first document only", "metadata:\n  name: first\n---\nmetadata:\n  name: second\n",
       R"({"metadata":{"name":"first"},"spec":{},"status":{}})"},
  };
  for (const auto& c : cases) {
    auto job = ReadYamlRecord<v1::Job>(c.document);
    ASSERT_TRUE(job) << c.name << ": " << job.error();
    EXPECT_EQ(v1::ToJson(*job), c.want_json) << c.name;
  }
  for (const std::string bad : {"metadata: [1, 2]\n", "spec:\n  requests:\n    cpu: abc\n",
                                "metadata:\n  resourceVersion: 0123x\n", "a: [\n"}) {
    EXPECT_FALSE(ReadYamlRecord<v1::Job>(bad)) << bad;
  }
}

class YamlFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("qlctl-yaml-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sub.yaml");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  std::filesystem::path dir_;
};

TEST_F(YamlFiles, LoadYamlData) {
  Write("c.txt", "c");
  Write("b.yml", "b");
  Write("a.yaml", "a");
  Write("sub.yaml/d.yaml", "d");
  const std::string upper = Write("nodes.YAML", "n");
  struct Case {
    std::string path;
    Result<std::vector<std::string>> want;
  };
  const std::string missing = (dir_ / "missing.yaml").string();
  const Case cases[] = {
      {dir_.string(), std::vector<std::string>{"a", "b"}},
      {(dir_ / "b.yml").string(), std::vector<std::string>{"b"}},
      {upper, std::unexpected("File format error, must input .yaml or .yml file.")},
      {(dir_ / "c.txt").string(),
       std::unexpected("File format error, must input .yaml or .yml file.")},
      {"", std::unexpected("Path  does not exist.\n")},
      {missing, std::unexpected("Path " + missing + " does not exist.\n")},
      {(dir_ / "sub.yaml").string(), std::vector<std::string>{"d"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadYamlData(c.path), c.want) << c.path;
  }
  std::filesystem::remove_all(dir_ / "sub.yaml");
  std::filesystem::remove(dir_ / "a.yaml");
  std::filesystem::remove(dir_ / "b.yml");
  EXPECT_EQ(LoadYamlData(dir_.string()), std::vector<std::string>{});
}

TEST_F(YamlFiles, UnreadableFileEndsTheLoad) {
  // A link to nothing fails to open, for root too.
  const std::string dangling = (dir_ / "b.yaml").string();
  std::filesystem::create_symlink(dir_ / "gone", dangling);
  Write("a.yaml", "a");
  Write("c.yaml", "c");
  auto loaded = LoadYamlData(dir_.string());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Failed to read file " + dangling + ": No such file or directory\n");
}

}  // namespace
}  // namespace quellith::cli::output

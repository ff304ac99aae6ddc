#include "pkg/api/v1/validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/validate.h"
#include "util/result/result.h"

namespace quellith::v1 {
namespace {

std::string ValidationError(const Outcome& result) {
  return result.has_value() ? std::string() : result.error().text();
}

TEST(ValidationTest, IP) {
  for (const char* ip : {"192.168.1.10", "0.0.0.0", "255.255.255.255", "10.0.0.1", "fe80::1", "::1",
                         "::", "2001:db8::8a2e:370:7334", "2001:0db8:0000:0000:0000:0000:0000:0001",
                         "::ffff:192.168.1.1", "FE80::A"}) {
    EXPECT_TRUE(ValidationIP(ip).has_value()) << ip;
  }
  for (const char* ip : {"192.168.1.010",
                         "01.2.3.4",
                         "192.168.1",
                         "1.2.3.4.5",
                         "256.1.1.1",
                         "1.2.3.1000",
                         "1..2.3",
                         "1.2.3.",
                         ".1.2.3",
                         "a.b.c.d",
                         "1.2.3.-4",
                         "+1.2.3.4",
                         " 1.2.3.4",
                         "1.2.3.4 ",
                         "10.0.0.1/24",
                         "fe80::1%eth0",
                         "fe80::/64",
                         "::ffff:192.168.1.01",
                         "1:2:3:4:5:6:7:8:9",
                         "fe80:::1",
                         "localhost",
                         "",
                         "[::1]"}) {
    EXPECT_EQ(ValidationError(ValidationIP(ip)), std::string(ip) + " is invalid ip address.") << ip;
  }
  EXPECT_FALSE(ValidationIP(std::string_view("1.2.3.4\0", 8)).has_value());
}

TEST(ValidationTest, NodeAddressAndType) {
  const std::string type_error =
      R"(error, node type must in ["server", "end-side"], please check.)";
  const struct {
    const char* ip;
    const char* type;
    std::string error;  // empty: passes
  } cases[] = {
      {"10.0.0.1", "server", ""},
      {"fe80::1", "end-side", ""},
      {"10.0.0.1", "", ""},
      {"", "", "param node-ip is nil, please input --node-ip params."},
      {"", "bogus", "param node-ip is nil, please input --node-ip params."},
      {"1.2.3", "server", "1.2.3 is invalid ip address."},
      {"1.2.3", "bogus", "1.2.3 is invalid ip address."},
      {"10.0.0.1", "Server", "your input --node-type=Server " + type_error},
      {"10.0.0.1", "end_side", "your input --node-type=end_side " + type_error},
      {"10.0.0.1", " server", "your input --node-type= server " + type_error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidationError(Validation(c.ip, c.type)), c.error) << c.ip << " " << c.type;
  }
}

TEST(ValidationTest, NodeTypeAlone) {
  EXPECT_EQ(ValidationError(ValidationNodeType("server")), "");
  EXPECT_EQ(ValidationError(ValidationNodeType("end-side")), "");
  // Alone, the empty type is no type.
  EXPECT_EQ(
      ValidationError(ValidationNodeType("")),
      R"(your input --node-type= error, node type must in ["server", "end-side"], please check.)");
}

TEST(ValidationTest, NodeAffinity) {
  const std::string unknown = "Unknown node's affinity key, please check.";
  EXPECT_EQ(ValidationError(ValidationNodeAffinity({})), "");

  Labels all;
  for (const auto& key : AffinityKeys()) all[key] = "anything";
  EXPECT_EQ(all.size(), 8u);
  EXPECT_EQ(ValidationError(ValidationNodeAffinity(all)), "");

  // One valid key and one other fails whichever sorts first.
  for (const char* other :
       {"a", "zzz", "affinity.scheduling.other.io/required-job-name", "required-job-name", ""}) {
    EXPECT_EQ(ValidationError(
                  ValidationNodeAffinity({{AffinityRequiredLocalNode(), "true"}, {other, "x"}})),
              unknown)
        << other;
  }
  EXPECT_EQ(ValidationError(ValidationNodeAffinity({{LabelNodeIP(), "10.0.0.1"}})), unknown);
}

// Names, labels and taints refuse control characters (C0, DEL, C1), and
// names refuse ",", naming the field and the character, never the value.
TEST(ValidationTest, NamesHoldNoControlCharacters) {
  auto job = [](ObjectMeta meta, JobSpec spec = {}) {
    Job j;
    j.ObjectMeta = std::move(meta);
    j.Spec = std::move(spec);
    return j;
  };
  struct Case {
    const char* what;
    Job job;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"plain", job({.Name = "train-1", .Labels = {{"zone", "east"}}, .Taints = {{"gpu", ""}}}),
       ""},
      {"non-ASCII and blanks", job({.Name = "\xc3\xa9t\xc3\xa9 a", .Labels = {{"k", "a b"}}}), ""},
      {"NBSP is no control",
       job({.Name = "a\xc2\xa0"
                    "b"}),
       ""},
      {"escape in the name", job({.Name = "ctl\x1b[31mred"}),
       "metadata.name holds the control character U+001B, which names cannot hold."},
      {"line break in the name", job({.Name = "a\nb"}),
       "metadata.name holds the control character U+000A, which names cannot hold."},
      {"tab", job({.Name = "a\tb"}),
       "metadata.name holds the control character U+0009, which names cannot hold."},
      {"NUL", job({.Name = std::string("a\0b", 3)}),
       "metadata.name holds the control character U+0000, which names cannot hold."},
      {"DEL", job({.Name = "a\x7f"}),
       "metadata.name holds the control character U+007F, which names cannot hold."},
      {"C1 CSI",
       job({.Name = "a\xc2\x9b"
                    "2J"}),
       "metadata.name holds the control character U+009B, which names cannot hold."},
      {"right-to-left override", job({.Name = "bidi\xe2\x80\xaegnp.exe"}),
       "metadata.name holds the control character U+202E, which names cannot hold."},
      {"left-to-right embedding",
       job({.Name = "\xe2\x80\xaa"
                    "a"}),
       "metadata.name holds the control character U+202A, which names cannot hold."},
      {"first strong isolate", job({.Name = "a\xe2\x81\xa8"}),
       "metadata.name holds the control character U+2068, which names cannot hold."},
      {"pop directional isolate in a label", job({.Name = "a", .Labels = {{"k", "\xe2\x81\xa9"}}}),
       "metadata.labels[k] holds the control character U+2069, which names cannot hold."},
      {"left-to-right isolate", job({.Name = "\xe2\x81\xa6"}),
       "metadata.name holds the control character U+2066, which names cannot hold."},
      {"neighbours of the controls are no controls",
       job({.Name = "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"}), ""},
      {"comma in the name", job({.Name = "a,b"}),
       "metadata.name holds \",\", which names cannot hold (lists of names are split at \",\")."},
      {"comma in a label is no name", job({.Name = "a", .Labels = {{"k", "x,y"}}}), ""},
      {"label key", job({.Name = "a", .Labels = {{"k\r", "v"}}}),
       "metadata.labels key holds the control character U+000D, which names cannot hold."},
      {"label value", job({.Name = "a", .Labels = {{"zone", "\x1b[2J"}}}),
       "metadata.labels[zone] holds the control character U+001B, which names cannot hold."},
      {"taint", job({.Name = "a", .Taints = {{"t", "\x07"}}}),
       "metadata.taints[t] holds the control character U+0007, which names cannot hold."},
      {"toleration", job({.Name = "a"}, {.Tolerations = {{"t\x1b", "v"}}}),
       "spec.tolerations key holds the control character U+001B, which names cannot hold."},
      {"affinity", job({.Name = "a"}, {.Affinity = {{"k", "\n"}}}),
       "spec.affinity[k] holds the control character U+000A, which names cannot hold."},
      {"model", job({.Name = "a"}, {.Model = "m\x1b"}),
       "spec.model holds the control character U+001B, which names cannot hold."},
      {"restriction", job({.Name = "a"}, {.Restrictions = {{}, {.Conditions = {{"z", "\x1b"}}}}}),
       "spec.restrictions[1].conditions[z] holds the control character U+001B, which names "
       "cannot hold."},
      {"device factory",
       job({.Name = "a"},
           {.Requests = ResourceSets{.Devices = {{.Type = "gpu", .Factory = "\x1b"}}}}),
       "spec.requests.devices[0].factory holds the control character U+001B, which names cannot "
       "hold."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ValidationError(ValidateJobNames(c.job)), c.error);
  }
  EXPECT_EQ(ValidationError(ValidateName("userName", "evil\x1b[2J\x1b[H")),
            "userName holds the control character U+001B, which names cannot hold.");
  EXPECT_EQ(ValidationError(ValidateName("userName", "a,b")),
            "userName holds \",\", which names cannot hold (lists of names are split at \",\").");
  EXPECT_EQ(ValidationError(ValidateNameText("content", "a,b")), "");
}

TEST(ValidationTest, AlertEmail) {
  const std::string prefix = "validate alert email error, ";
  auto line = [](const char* field) {
    return std::string("Key: 'AlertEmail.") + field + "' Error:Field validation for '" + field +
           "' failed on the 'required' tag";
  };
  const std::vector<std::string> none;
  const std::vector<std::string> one{"b@x.io"};

  EXPECT_EQ(ValidationError(ValidateAlertEmail("a@x.io", "t", none, {}, "", 0)), "");
  EXPECT_EQ(ValidationError(ValidateAlertEmail("a@x.io", "t", one, one, "smtp", 465)), "");
  EXPECT_EQ(ValidationError(ValidateAlertEmail("a@x.io", "t", std::nullopt, {}, "", 0)),
            prefix + line("Receviers"));
  EXPECT_EQ(ValidationError(ValidateAlertEmail("", "t", one, {}, "", 0)), prefix + line("Sender"));
  EXPECT_EQ(ValidationError(ValidateAlertEmail("", "", std::nullopt, {}, "", 0)),
            prefix + line("Sender") + "\n" + line("EmailToken") + "\n" + line("Receviers"));
}

TEST(ValidationTest, MailAddresses) {
  const std::string long_local(65, 'a');
  const std::string long_label(64, 'd');
  const struct {
    std::string address;
    bool valid;
  } cases[] = {
      {"ops@example.org", true},
      {"first.last+tag@mail.example.co", true},
      {"root@localhost", true},
      {"o'neil_{x}@ex-ample.org", true},
      {"\xc3\xa9l\xc3\xa8ve@\xc3\xa9" "cole.fr", true},
      {"", false},
      {"ops", false},
      {"@example.org", false},
      {"ops@", false},
      {"a@b@example.org", false},
      {"a b@example.org", false},
      {".a@example.org", false},
      {"a..b@example.org", false},
      {"a@example..org", false},
      {"a@example.org.", false},
      {"a@-example.org", false},
      {"a@exa_mple.org", false},
      {"<a@example.org>", false},
      {"a@example.org\r\nBcc: b@example.org", false},
      {"\"a\"@example.org", false},
      {long_local + "@example.org", false},
      {"a@" + long_label + ".org", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidationMailAddress("sender", c.address).has_value(), c.valid) << c.address;
  }
  const std::string huge(10'000, 'x');
  EXPECT_THAT(ValidationMailAddress("receiver", huge).error(),
              ::testing::EndsWith("... (10000 bytes)\" is not an e-mail address."));
  EXPECT_EQ(ValidationError(ValidateAlertEmail("a@x.io", "t", std::vector<std::string>{"b@x.io"},
                                               {}, "", 65536)),
            "validate alert email error, port 65536 is out of range, it must be 1 to 65535 (0 "
            "for the default).");
}

TEST(ValidateStructTest, UserFormRulesAndLengthsInCharacters) {
  auto line = [](const char* field, const char* tag) {
    return std::string("Key: 'UserForm.") + field + "' Error:Field validation for '" + field +
           "' failed on the '" + tag + "' tag";
  };
  std::string forty_accents;
  for (int i = 0; i < 40; ++i) forty_accents += "\xc3\xa9";  // é, two bytes each
  const struct {
    std::string user;
    std::string password;
    std::string error;
  } cases[] = {
      {"admin", "password", ""},
      {"a", std::string(40, 'p'), ""},
      {forty_accents, "p\xc3\xa4sswörd", ""},  // 8 characters, 10 bytes
      {"", "", line("UserName", "required") + "\n" + line("Password", "required")},
      {"admin", "short", line("Password", "min")},
      {"admin", "s\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4t",
       line("Password", "min")},  // 6 characters, 10 bytes
      {std::string(41, 'u'), "password", line("UserName", "max")},
      {forty_accents + "x", std::string(41, 'p'),
       line("UserName", "max") + "\n" + line("Password", "max")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidationError(ValidateStruct(UserForm{.UserName = c.user, .Password = c.password})),
              c.error)
        << c.user << " / " << c.password;
  }
}

struct Inner {
  using Self = Inner;
  std::string Name;
  int Count = 0;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Name, "name").Required(), QL_FIELD(Count, "count").Required()};
  }
};

struct Outer {
  using Self = Outer;
  static constexpr std::string_view kTypeName = "Outer";
  Inner First;
  std::optional<Inner> Second;
  std::optional<std::string> Note;
  std::vector<int> Items;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(First, "first"), QL_FIELD(Second, "second"),
                      QL_FIELD(Note, "note").Length(2, 3), QL_FIELD(Items, "items").Length(0, 1)};
  }
};

TEST(ValidateStructTest, NestedRecordsOptionalsAndLists) {
  Outer outer;
  EXPECT_EQ(
      ValidationError(ValidateStruct(outer)),
      "Key: 'Outer.First.Name' Error:Field validation for 'Name' failed on the 'required' tag\n"
      "Key: 'Outer.First.Count' Error:Field validation for 'Count' failed on the 'required' tag");

  outer.First = Inner{.Name = "n", .Count = 1};
  EXPECT_EQ(ValidationError(ValidateStruct(outer)), "");  // absent optionals are not measured

  outer.Second = Inner{.Count = 2};
  outer.Note = "x";
  outer.Items = {1, 2};
  EXPECT_EQ(
      ValidationError(ValidateStruct(outer)),
      "Key: 'Outer.Second.Name' Error:Field validation for 'Name' failed on the 'required' tag\n"
      "Key: 'Outer.Note' Error:Field validation for 'Note' failed on the 'min' tag\n"
      "Key: 'Outer.Items' Error:Field validation for 'Items' failed on the 'max' tag");
}

}  // namespace
}  // namespace quellith::v1

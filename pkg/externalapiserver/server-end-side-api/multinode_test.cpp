// The roles between real API servers on the multi-node test bed: an
// end-side node E checks codes against a server S1; S1 limits E's wrong
// codes and answers E's calls to its own routes with a refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include "pkg/api/v1/json.h"
#include "test/multinode/testbed.h"
#include "util/restful/envelope.h"

namespace quellith::serverendsideapi {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kCode = "6617";

struct Answer {
  int code = 0;
  std::string text;  // the data on success, else the message
};

Answer GetFrom(const std::string& host, const std::string& target) {
  httplib::Client client(host, testbed::kApiPort);
  client.set_connection_timeout(5);
  client.set_read_timeout(20);
  auto reply = client.Get(target);
  if (!reply) return {99, "no reply"};
  auto envelope = v1::FromJson<restful::HttpResponse>(reply->body);
  if (!envelope) return {99, reply->body};
  if (envelope->Code != 0) return {envelope->Code, envelope->Message};
  auto text = v1::FromJson<std::string>(envelope->Data.text);
  return {0, text ? *text : envelope->Data.text};
}

TEST(RolesOnTheTestBed, CodesAreCheckedAndLimitedBetweenNodes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  auto bed = testbed::TestBed::Create(
      {{"e", "198.18.0.21", "end-side", ""}, {"s1", "198.18.0.22", "server", kCode}});
  ASSERT_TRUE(bed.has_value()) << bed.error();
  testbed::TestBed& nodes = **bed;
  auto e = nodes.StartApiServer("e", {"--v", "10"});
  ASSERT_TRUE(e.has_value()) << e.error();
  auto s1 = nodes.StartApiServer("s1", {"--v", "10"});
  ASSERT_TRUE(s1.has_value()) << s1.error();
  const std::string ui = "/duzed-quellith/api/external/ui";
  const std::string s1_ip = nodes.Ip("s1");

  // S1's own user interface reads the code; E asking S1 directly must give it.
  auto own = nodes.InNode("s1", [&] { return GetFrom("127.0.0.1", ui + "/server/get-verification-code"); });
  ASSERT_TRUE(own.has_value()) << own.error();
  EXPECT_EQ(own->text, kCode);

  // E's user interface connects with wrong codes: S1 counts them against
  // E's address, and then refuses E even with the right code.
  auto connect = [&](const std::string& code) {
    auto answer = nodes.InNode("e", [&] {
      return GetFrom("127.0.0.1", ui + "/end-side/connect-nodes?verification-code=" + code +
                                      "&connect-ip=" + s1_ip);
    });
    return answer ? *answer : Answer{98, answer.error()};
  };
  for (int i = 0; i < 5; ++i) {
    const Answer wrong = connect("000" + std::to_string(i));
    EXPECT_EQ(wrong.code, -6) << wrong.text;
    EXPECT_THAT(wrong.text, HasSubstr("the input verificationCode is error."));
  }
  const Answer limited = connect(kCode);
  EXPECT_EQ(limited.code, -6) << limited.text;
  EXPECT_THAT(limited.text, HasSubstr("too many wrong verification codes from 198.18.0.21"));

  // E may not use S1's own routes.
  for (const std::string route :
       {"/server/set-verification-code?verification-code=1", "/server/manager-services?action=close"}) {
    auto refused = nodes.InNode("e", [&] { return GetFrom(s1_ip, ui + route); });
    ASSERT_TRUE(refused.has_value()) << refused.error();
    EXPECT_THAT(refused->text, StartsWith("Local interceptor: 198.18.0.21 is not an address of this node"))
        << route;
  }
  auto code_after = nodes.InNode("s1", [&] { return GetFrom("127.0.0.1", ui + "/server/get-verification-code"); });
  ASSERT_TRUE(code_after.has_value());
  EXPECT_EQ(code_after->text, kCode);

  EXPECT_EQ(nodes.Stop(*e), 0);
  EXPECT_EQ(nodes.Stop(*s1), 0);
  EXPECT_THAT(nodes.Log(*e), Not(HasSubstr(kCode)));
  EXPECT_THAT(nodes.Log(*s1), Not(HasSubstr(kCode)));
}

}  // namespace
}  // namespace quellith::serverendsideapi

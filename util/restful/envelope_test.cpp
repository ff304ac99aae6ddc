#include "util/restful/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "pkg/api/v1/json.h"

namespace quellith::restful {
namespace {

TEST(Envelope, WritesAllFiveKeysInOrder) {
  struct Case {
    HttpResponse envelope;
    std::string want;
  };
  const Case cases[] = {
      {OkEnvelope(v1::RawJson{R"({"a":1})"}),
       R"({"code":0,"success":true,"message":"","data":{"a":1},"duration":""})"},
      {OkEnvelope(v1::RawJson{}, "1.5ms"),
       R"({"code":0,"success":true,"message":"","data":null,"duration":"1.5ms"})"},
      {ErrorEnvelope("boom <&>"),
       R"({"code":-1,"success":false,"message":"boom \u003c\u0026\u003e","data":null,"duration":""})"},
      {ErrorEnvelope("x", "", 0),
       R"({"code":-1,"success":false,"message":"x","data":null,"duration":""})"},
      {ErrorEnvelope("x", "2s", -3),
       R"({"code":-3,"success":false,"message":"x","data":null,"duration":"2s"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnvelopeJson(c.envelope), c.want);
}

TEST(Envelope, ReadsBack) {
  auto read = v1::FromJson<HttpResponse>(
      R"({"Code":-2,"success":false,"message":"x","data":[1,{"b":1,"a":2}],"duration":"","extra":1})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->Code, -2);
  EXPECT_EQ(read->Message, "x");
  EXPECT_EQ(read->Data.text, R"([1,{"a":2,"b":1}])");
}

// Whatever the message and duration hold (the cut's own bytes included),
// head + data + tail is the envelope that holds the data.
TEST(Envelope, CutAroundTheDataRejoinsToTheWholeEnvelope) {
  const HttpResponse envelopes[] = {
      OkEnvelope(v1::RawJson{R"({"numbers":1,"list":["x"]})"}),
      OkEnvelope(v1::RawJson{R"([1,2])"}, "3ms"),
      OkEnvelope(v1::RawJson{}),
      ErrorEnvelope(R"(odd ,"data":null,"duration":"" text)", R"(,"data":null,"duration":)"),
      ErrorEnvelope("\xff \" <&>", "", 7),
  };
  for (const HttpResponse& envelope : envelopes) {
    const std::string whole = EnvelopeJson(envelope);
    SCOPED_TRACE(whole);
    const EnvelopeCut cut = EnvelopeAroundData(envelope);
    const std::string data = envelope.Data.empty() ? "null" : envelope.Data.text;
    EXPECT_EQ(cut.head + data + cut.tail, whole);
    EXPECT_TRUE(cut.head.ends_with(R"("data":)"));
    EXPECT_TRUE(cut.tail.starts_with(R"(,"duration":)"));
  }
}

}  // namespace
}  // namespace quellith::restful

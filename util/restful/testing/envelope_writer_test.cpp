#include "util/restful/testing/envelope_writer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>

namespace quellith::restful::testing {
namespace {

TEST(Envelope, RoutesAnswerStatus200WithJson) {
  httplib::Response ok;
  ResponseOk(ok, std::string("text"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ok.body, R"({"code":0,"success":true,"message":"","data":"text","duration":""})");

  httplib::Response list;
  ResponseOk(list, std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}, "3s");
  EXPECT_EQ(list.body,
            R"({"code":0,"success":true,"message":"","data":{"a":"1","b":"2"},"duration":"3s"})");

  httplib::Response failed;
  ResponseError(failed, "not found", "", -2);
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body,
            R"({"code":-2,"success":false,"message":"not found","data":null,"duration":""})");
}

}  // namespace
}  // namespace quellith::restful::testing

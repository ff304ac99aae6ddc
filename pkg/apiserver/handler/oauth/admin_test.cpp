// The administrator's form: the shared password setting, checked for the
// length every account password must have and for what bcrypt can take.
#include "pkg/apiserver/handler/oauth/admin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "pkg/apiserver/handler/oauth/test_fixture.h"

namespace quellith::oauth {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The password of this test process, in place before any test reads it.
const bool kPasswordSet = [] {
  return ::setenv("BRIMVALE_ADMIN_PASSWORD", testing::kAdminPassword, 1) == 0;
}();

TEST(AdminFormTest, TheSharedSettingIsTheAdministratorsPassword) {
  ASSERT_TRUE(kPasswordSet);
  auto form = AdminUserForm();
  ASSERT_TRUE(form.has_value()) << form.error();
  EXPECT_EQ(form->UserName, "admin");
  EXPECT_EQ(form->Password, testing::kAdminPassword);
  EXPECT_EQ(form->TokenExpiredTime, "0");
}

TEST(AdminFormTest, PasswordsOfTheWrongLengthAreRefusedWithoutShowingThem) {
  struct Case {
    std::string password;
    bool ok;
    const char* why;
  };
  const Case cases[] = {
      {"seven77", false, "8 to 40 characters"},
      {"eight888", true, ""},
      {std::string(40, 'x'), true, ""},
      {std::string(41, 'x'), false, "8 to 40 characters"},
      // 20 characters of two bytes each: within the character count.
      {[] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "\xc3\xa9";
         return s;
       }(),
       true, ""},
      // 40 characters but 120 bytes: more than bcrypt takes.
      {[] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xe2\x82\xac";
         return s;
       }(),
       false, "at most 72 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    auto form = AdminUserForm(c.password);
    ASSERT_EQ(form.has_value(), c.ok);
    if (c.ok) continue;
    EXPECT_THAT(form.error(), HasSubstr(c.why));
    EXPECT_THAT(form.error(), Not(HasSubstr(c.password)));
  }
}

}  // namespace
}  // namespace quellith::oauth

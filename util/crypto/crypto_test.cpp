#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "util/crypto/base64.h"
#include "util/crypto/bcrypt.h"
#include "util/crypto/equal.h"
#include "util/crypto/jwt.h"
#include "util/crypto/random.h"
#include "util/result/result.h"

namespace quellith::crypto {
namespace {

TEST(Base64Test, StandardAndUrlForms) {
  struct Case {
    std::string bytes, standard, url;
  };
  const Case cases[] = {{"", "", ""},
                        {"f", "Zg==", "Zg"},
                        {"fo", "Zm8=", "Zm8"},
                        {"foo", "Zm9v", "Zm9v"},
                        {"\xfb\xff\xfe", "+//+", "-__-"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.standard);
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.url);
    EXPECT_EQ(Base64Decode(c.standard).value(), c.bytes);
    EXPECT_EQ(Base64UrlDecode(c.url).value(), c.bytes);
  }
  for (const char* bad : {"Zg=", "Z", "Zm9v!", "-__-"}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

TEST(BcryptTest, RoundTripAndRefusals) {
  auto hash = BcryptHash("correct horse");
  ASSERT_TRUE(hash.has_value()) << hash.error();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(hash->starts_with("$2b$10$"));
  EXPECT_TRUE(BcryptCompare(*hash, "correct horse").has_value());

  auto wrong = BcryptCompare(*hash, "correct horsf");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("not the hash of the given password"), std::string::npos);

  // Salted: the same password never hashes the same twice.
  EXPECT_NE(*hash, BcryptHash("correct horse").value());

  // bcrypt reads only 72 bytes: longer passwords are refused, not truncated.
  const std::string long_password(73, 'a');
  EXPECT_FALSE(BcryptHash(long_password).has_value());
  EXPECT_FALSE(BcryptCompare(*hash, long_password).has_value());
  EXPECT_TRUE(BcryptHash(std::string(72, 'a')).has_value());

  EXPECT_FALSE(BcryptCompare("not-a-hash", "correct horse").has_value());
  EXPECT_FALSE(BcryptCompare("$2b$10$short", "correct horse").has_value());
}

TEST(RandomTest, HexOfRequestedLength) {
  auto a = RandomHex(32);
  auto b = RandomHex(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(ConstantTimeEqualTest, SameBytesOnly) {
  const std::string secret = "0123456789abcdef";
  struct Case {
    std::string other;
    bool equal;
  };
  const Case cases[] = {{secret, true},
                        {"1123456789abcdef", false},  // the first byte differs
                        {"0123456789abcdeF", false},  // the last
                        {"0123456789abcde", false},   // a prefix
                        {secret + "0", false},
                        {"", false},
                        {std::string("0123456789abcde\0", 16), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(ConstantTimeEqual(secret, c.other), c.equal);
    EXPECT_EQ(ConstantTimeEqual(c.other, secret), c.equal);
  }
  EXPECT_TRUE(ConstantTimeEqual("", ""));
}

class JwtTest : public ::testing::Test {
 protected:
  static constexpr int64_t kNow = 1765880688;
  const std::string key_ = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  KeyForVersion keys_ = [this](int64_t version) -> Result<std::string> {
    if (version == 7) return key_;
    return std::unexpected("not found match secret key for this token in database.");
  };

  std::string Sign(TokenClaims claims) { return SignToken(claims, key_).value(); }

  // A token with hand-made header and claims, signed with the test key.
  std::string Forge(const nlohmann::json& header, const nlohmann::json& claims, bool sign = true) {
    const std::string input = Base64UrlEncode(header.dump()) + "." + Base64UrlEncode(claims.dump());
    if (!sign) return input + ".";
    unsigned char out[64];
    unsigned int length = 0;
    HMAC(EVP_sha512(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &length);
    return input + "." + Base64UrlEncode(std::string(reinterpret_cast<char*>(out), length));
  }
};

// Our HMAC against OpenSSL's as the reference, for every accepted "alg" and
// keys shorter than, as long as and longer than a hash block (a long key is
// hashed first), the empty key included: the signatures are the same bytes,
// so tokens signed before and after any change of library stay valid.
TEST_F(JwtTest, SignaturesMatchTheReferenceHmac) {
  const nlohmann::json claims = {{"user_name", "admin"}, {"version", 7}, {"iat", kNow}};
  const std::pair<const char*, const EVP_MD*> algs[] = {
      {"HS256", EVP_sha256()}, {"HS384", EVP_sha384()}, {"HS512", EVP_sha512()}};
  for (const std::string& key : {std::string(), std::string("k"), std::string(64, 'a'),
                                 std::string(128, 'b'), std::string(300, 'c')}) {
    for (const auto& [alg, digest] : algs) {
      SCOPED_TRACE(std::string(alg) + " with a key of " + std::to_string(key.size()));
      const std::string input =
          Base64UrlEncode(nlohmann::json{{"alg", alg}, {"typ", "JWT"}}.dump()) + "." +
          Base64UrlEncode(claims.dump());
      unsigned char out[64];
      unsigned int length = 0;
      HMAC(digest, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &length);
      const std::string token =
          input + "." + Base64UrlEncode(std::string(reinterpret_cast<char*>(out), length));
      auto verified = VerifyToken(
          token, [&](int64_t) -> Result<std::string> { return key; }, kNow);
      EXPECT_TRUE(verified.has_value()) << verified.error();
      if (std::string(alg) == "HS256") {
        auto ours = SignToken({"admin", 7, kNow, std::nullopt}, key);
        ASSERT_TRUE(ours.has_value());
        const std::string ours_input = ours->substr(0, ours->rfind('.'));
        HMAC(digest, key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(ours_input.data()), ours_input.size(), out,
             &length);
        EXPECT_EQ(*ours, ours_input + "." +
                             Base64UrlEncode(std::string(reinterpret_cast<char*>(out), length)));
      }
    }
  }
}

TEST_F(JwtTest, SignedTokenVerifiesWithItsClaims) {
  const std::string token = Sign({"admin", 7, kNow, kNow + 30});
  const auto dot = token.find('.');
  EXPECT_EQ(Base64UrlDecode(token.substr(0, dot)).value(), R"({"alg":"HS256","typ":"JWT"})");

  auto claims = VerifyToken(token, keys_, kNow);
  ASSERT_TRUE(claims.has_value()) << claims.error();
  EXPECT_EQ(claims->user_name, "admin");
  EXPECT_EQ(claims->version, 7);
  EXPECT_EQ(claims->issued_at, kNow);
  EXPECT_EQ(claims->expires_at, kNow + 30);

  // Without "exp" a token never expires.
  EXPECT_TRUE(
      VerifyToken(Sign({"admin", 7, kNow, std::nullopt}), keys_, kNow + 100000000).has_value());
}

// A holder reads when its token ends without any key; anything that is not
// a token with a numeric "exp" gives none.
TEST_F(JwtTest, UnprovenExpiry) {
  EXPECT_EQ(UnprovenExpiry(Sign({"admin", 7, kNow, kNow + 30})), kNow + 30);
  EXPECT_EQ(UnprovenExpiry(SignToken({"admin", 7, kNow, kNow + 30}, "other").value()), kNow + 30);
  const std::pair<const char*, std::string> none[] = {
      {"never expires", Sign({"admin", 7, kNow, std::nullopt})},
      {"text exp", Forge({{"alg", "HS256"}}, {{"exp", "soon"}})},
      {"two segments", "a.b"},
      {"bad base64", "a.!!!.c"},
      {"claims not an object", Forge({{"alg", "HS256"}}, nlohmann::json::array())},
      {"empty", ""}};
  for (const auto& [name, token] : none) EXPECT_EQ(UnprovenExpiry(token), std::nullopt) << name;
}

TEST_F(JwtTest, UserNameOfInvalidUtf8IsAnErrorNotAnAbort) {
  for (const std::string name : {"\xff", "ad\xc3min", "\xed\xa0\x80"}) {
    SCOPED_TRACE(testing::PrintToString(name));
    auto signed_token = SignToken({name, 7, kNow, std::nullopt}, key_);
    ASSERT_FALSE(signed_token.has_value());
    EXPECT_EQ(signed_token.error(), "sign token failed, the user name is not valid UTF-8 text");
  }
  // Valid text beyond ASCII signs and verifies.
  auto claims = VerifyToken(Sign({"z\xc3\xa9", 7, kNow, std::nullopt}), keys_, kNow);
  ASSERT_TRUE(claims.has_value()) << claims.error();
  EXPECT_EQ(claims->user_name, "z\xc3\xa9");
}

TEST_F(JwtTest, RefusedTokens) {
  const std::string good = Sign({"admin", 7, kNow, kNow + 30});
  std::string tampered = good;
  tampered[tampered.find('.') + 5] ^= 1;
  const std::string other_key = SignToken({"admin", 7, kNow, std::nullopt}, "other").value();

  struct Case {
    std::string name, token;
    int64_t now;
    std::string error;
  };
  const Case cases[] = {
      {"expired", good, kNow + 31, "token is expired"},
      {"issued in the future", Sign({"admin", 7, kNow + 3600, std::nullopt}), kNow,
       "token used before issued"},
      {"unknown version", Sign({"admin", 8, kNow, std::nullopt}), kNow,
       "not found match secret key for this token in database."},
      {"wrong key", other_key, kNow, "signature is invalid"},
      {"tampered claims", tampered, kNow, ""},
      {"two segments", "abc.def", kNow, "token contains an invalid number of segments"},
      {"unsigned", Forge({{"alg", "none"}}, {{"user_name", "admin"}, {"version", 7}}, false), kNow,
       "signing method (alg) is unavailable"},
      {"no version", Forge({{"alg", "HS512"}}, {{"user_name", "admin"}}), kNow,
       "not found match secret key for this token in database."},
      {"text version", Forge({{"alg", "HS512"}}, {{"user_name", "admin"}, {"version", "7"}}), kNow,
       "not found match secret key for this token in database."},
      {"no user name", Forge({{"alg", "HS512"}}, {{"version", 7}}), kNow,
       "token has no user_name claim"},
  };
  for (const auto& c : cases) {
    auto result = VerifyToken(c.token, keys_, c.now);
    ASSERT_FALSE(result.has_value()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
  // HS512 with the right key is accepted.
  EXPECT_TRUE(
      VerifyToken(Forge({{"alg", "HS512"}}, {{"user_name", "u"}, {"version", 7.0}}), keys_, kNow));
}

}  // namespace
}  // namespace quellith::crypto

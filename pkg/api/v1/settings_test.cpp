#include "pkg/api/v1/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quellith::v1 {
namespace {

TEST(SettingsTest, LabelKeysAreBuiltOnTheDomain) {
  const char* set = std::getenv("BRIMVALE_LABEL_DOMAIN");
  const std::string domain = set != nullptr && *set != '\0' ? set : "duzed-quellith.io";
  EXPECT_EQ(LabelDomain(), domain);

  const struct {
    const std::string& key;
    std::string want;
  } cases[] = {
      {LabelNodeIP(), domain + "/node-ip"},
      {LabelNodeType(), domain + "/node-type"},
      {LabelHostName(), domain + "/host-name"},
      {LabelHostOS(), "host." + domain + "/os"},
      {LabelCPUArch(), "cpu." + domain + "/arch"},
      {LabelCPUModelName(), "cpu." + domain + "/model-name"},
      {LabelModels(), "ai-framework." + domain + "/models"},
      {LabelRedirectNodeIP(), "scheduling." + domain + "/redirect-node-ip"},
      {AffinityRequiredJobName(), "affinity.scheduling." + domain + "/required-job-name"},
      {AffinityPreferredJobName(), "affinity.scheduling." + domain + "/preferred-job-name"},
      {AntiAffinityRequiredJobName(), "anti-affinity.scheduling." + domain + "/required-job-name"},
      {AffinityRequiredLocalNode(), "affinity.scheduling." + domain + "/required-local-node"},
      {AffinityPreferredLocalNode(), "affinity.scheduling." + domain + "/preferred-local-node"},
      {AffinityRequiredCpuMemNode(), "affinity.scheduling." + domain + "/required-cpu-mem-node"},
      {AffinityPreferredCpuMemNode(), "affinity.scheduling." + domain + "/preferred-cpu-mem-node"},
      {AffinityRequiredNodePriority(), "affinity.scheduling." + domain + "/required-node-priority"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.key, c.want);
  EXPECT_EQ(AffinityKeys()[0], AffinityRequiredJobName());
  EXPECT_EQ(AffinityKeys()[7], AffinityRequiredNodePriority());
}

// The settings are read once per process, so each environment is tried in a
// fresh process (the "threadsafe" style re-runs the test binary).
TEST(SettingsDeathTest, ReadFromTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("BRIMVALE_LABEL_DOMAIN", "example.test", 1);
        setenv("BRIMVALE_MAIL_SERVER", "mail.example.test", 1);
        const bool ok =
            LabelDomain() == "example.test" && DefaultMailServer() == "mail.example.test" &&
            LabelHostOS() == "host.example.test/os" &&
            AffinityKeys()[2] == "anti-affinity.scheduling.example.test/required-job-name";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("BRIMVALE_LABEL_DOMAIN", "", 1);
        unsetenv("BRIMVALE_MAIL_SERVER");
        std::exit(LabelDomain() == "duzed-quellith.io" && DefaultMailServer() == "localhost" ? 0
                                                                                             : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quellith::v1

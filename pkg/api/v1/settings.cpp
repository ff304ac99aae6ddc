#include "pkg/api/v1/settings.h"

#include <cstdlib>

namespace quellith::v1 {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

std::string Affinity(const char* prefix, const char* rule) {
  return std::string(prefix) + LabelDomain() + "/" + rule;
}

}  // namespace

const std::string& LabelDomain() {
  static const std::string domain = EnvOr("BRIMVALE_LABEL_DOMAIN", "duzed-quellith.io");
  return domain;
}

const std::string& DefaultMailServer() {
  static const std::string server = EnvOr("BRIMVALE_MAIL_SERVER", "localhost");
  return server;
}

#define QL_LABEL_KEY(function, expression)     \
  const std::string& function() {              \
    static const std::string key = expression; \
    return key;                                \
  }

QL_LABEL_KEY(LabelNodeIP, LabelDomain() + "/node-ip")
QL_LABEL_KEY(LabelNodeType, LabelDomain() + "/node-type")
QL_LABEL_KEY(LabelHostName, LabelDomain() + "/host-name")
QL_LABEL_KEY(LabelHostOS, "host." + LabelDomain() + "/os")
QL_LABEL_KEY(LabelCPUArch, "cpu." + LabelDomain() + "/arch")
QL_LABEL_KEY(LabelCPUModelName, "cpu." + LabelDomain() + "/model-name")
QL_LABEL_KEY(LabelModels, "ai-framework." + LabelDomain() + "/models")
QL_LABEL_KEY(LabelRedirectNodeIP, "scheduling." + LabelDomain() + "/redirect-node-ip")
QL_LABEL_KEY(LabelJobUserName, "scheduling." + LabelDomain() + "/user-name")

QL_LABEL_KEY(AffinityRequiredJobName, Affinity("affinity.scheduling.", "required-job-name"))
QL_LABEL_KEY(AffinityPreferredJobName, Affinity("affinity.scheduling.", "preferred-job-name"))
QL_LABEL_KEY(AntiAffinityRequiredJobName,
             Affinity("anti-affinity.scheduling.", "required-job-name"))
QL_LABEL_KEY(AffinityRequiredLocalNode, Affinity("affinity.scheduling.", "required-local-node"))
QL_LABEL_KEY(AffinityPreferredLocalNode, Affinity("affinity.scheduling.", "preferred-local-node"))
QL_LABEL_KEY(AffinityRequiredCpuMemNode, Affinity("affinity.scheduling.", "required-cpu-mem-node"))
QL_LABEL_KEY(AffinityPreferredCpuMemNode,
             Affinity("affinity.scheduling.", "preferred-cpu-mem-node"))
QL_LABEL_KEY(AffinityRequiredNodePriority,
             Affinity("affinity.scheduling.", "required-node-priority"))

#undef QL_LABEL_KEY

const std::array<std::string, 8>& AffinityKeys() {
  static const std::array<std::string, 8> keys = {
      AffinityRequiredJobName(),     AffinityPreferredJobName(),    AntiAffinityRequiredJobName(),
      AffinityRequiredLocalNode(),   AffinityPreferredLocalNode(),  AffinityRequiredCpuMemNode(),
      AffinityPreferredCpuMemNode(), AffinityRequiredNodePriority()};
  return keys;
}

}  // namespace quellith::v1

// Settings shared by all programs of a networking, and the label keys built
// from them. Each setting is read from the environment once, on first use,
// and kept for the life of the process, so every caller sees one value.
#pragma once

#include <array>
#include <string>

namespace quellith::v1 {

// The label-key domain: BRIMVALE_LABEL_DOMAIN, or "duzed-quellith.io" when
// that variable is unset or empty.
const std::string& LabelDomain();

// The mail server used by alert e-mail settings that name none:
// BRIMVALE_MAIL_SERVER, or "localhost" when unset or empty.
const std::string& DefaultMailServer();

// Node labels set by the agent.
const std::string& LabelNodeIP();        // <domain>/node-ip
const std::string& LabelNodeType();      // <domain>/node-type
const std::string& LabelHostName();      // <domain>/host-name
const std::string& LabelHostOS();        // host.<domain>/os
const std::string& LabelCPUArch();       // cpu.<domain>/arch
const std::string& LabelCPUModelName();  // cpu.<domain>/model-name
const std::string& LabelModels();        // ai-framework.<domain>/models

// Job label naming the API server that first accepted the job.
const std::string& LabelRedirectNodeIP();  // scheduling.<domain>/redirect-node-ip
// Job label naming the user whose request created the job; set by the
// server, whatever the request carried.
const std::string& LabelJobUserName();  // scheduling.<domain>/user-name

// The scheduling affinity keys a job may carry (ValidationNodeAffinity):
// "affinity.scheduling.<domain>/" followed by required-job-name,
// preferred-job-name, required-local-node, preferred-local-node,
// required-cpu-mem-node, preferred-cpu-mem-node or required-node-priority, and
// "anti-affinity.scheduling.<domain>/required-job-name".
const std::string& AffinityRequiredJobName();
const std::string& AffinityPreferredJobName();
const std::string& AntiAffinityRequiredJobName();
const std::string& AffinityRequiredLocalNode();
const std::string& AffinityPreferredLocalNode();
const std::string& AffinityRequiredCpuMemNode();
const std::string& AffinityPreferredCpuMemNode();
const std::string& AffinityRequiredNodePriority();

// The eight keys above, in that order.
const std::array<std::string, 8>& AffinityKeys();

}  // namespace quellith::v1

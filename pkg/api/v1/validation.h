// Validators of node addresses, node types, affinity keys and alert e-mail
// settings. Each returns nothing on success and the fixed message on failure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::v1 {

// Accepts an IPv4 address in dotted decimal (four parts 0-255, no leading
// zero) or an IPv6 address in text form (no zone, no prefix length).
// Failure: "<ip> is invalid ip address."
Outcome ValidationIP(std::string_view ip);

// A node address and type as a command or request gives them, checked in
// this order: an empty IP ("param node-ip is nil, please input --node-ip
// params."), an invalid IP (ValidationIP's message), a non-empty type other
// than "server" or "end-side" ("your input --node-type=<type> error, node
// type must in [\"server\", \"end-side\"], please check."). An empty type
// passes.
Outcome Validation(std::string_view node_ip, std::string_view node_type);

// Accepts the node types "server" and "end-side" only; any other text, the
// empty one included, fails with the node-type message of Validation.
Outcome ValidationNodeType(std::string_view node_type);

// Every key must be one of the eight affinity keys (AffinityKeys()); the
// first other key fails with "Unknown node's affinity key, please check.".
// Values are not checked; an empty map passes.
Outcome ValidationNodeAffinity(const Labels& affinity);

// Refuses a negative amount among the requests: cpu, memory, storage and
// each device's core and deviceMemory. A placed request is subtracted from a
// node's availability, so a negative one would raise it. Failure names the
// field and the amount: "requests.memory must not be negative: -1Gi",
// "requests.devices[0].core must not be negative: -1".
Outcome ValidateRequestAmounts(const ResourceSets& requests);

// Whether `address` is a plain e-mail address "local@domain": at most 254
// bytes; a local part of 1 to 64 bytes of letters, digits, non-ASCII text
// and the marks !#$%&'*+-/=?^_`{|}~ with dots only between them; a domain of
// one or more dot-separated labels of letters, digits, hyphens (not at either
// end) and non-ASCII text. No blanks, control bytes, quotes or angle
// brackets, so a stored address can neither carry a second recipient nor a
// header. Failure: "<field> \"<address shortened by Echo>\" is not an
// e-mail address.".
Outcome ValidationMailAddress(std::string_view field, std::string_view address);

// Refuses a text that names something (a record's name, a label or taint
// key or value, a user name) when it holds a control character: U+0000 to
// U+001F, U+007F or U+0080 to U+009F. A terminal would act on it when the
// name is printed. The message names the field and the character, never
// the value: "<field> holds the control character U+001B, which names
// cannot hold.".
Outcome ValidateNameText(std::string_view field, std::string_view text);

// ValidateNameText, and refuses "," too: the commands that take lists of
// names split them at ",", so such a name could never be addressed.
// "<field> holds \",\", which names cannot hold (lists of names are split
// at \",\").".
Outcome ValidateName(std::string_view field, std::string_view name);

// ValidateNameText of every key and value of a map, the field named
// "<field> key" or "<field>[<key>]" (the key shown only when it passed).
Outcome ValidateNameMap(std::string_view field, const Labels& map);

// The names a record brings when it is created or replaced: metadata.name
// (ValidateName), metadata.labels and metadata.taints (ValidateNameMap).
Outcome ValidateObjectNames(const ObjectMeta& meta);

// ValidateObjectNames of a job, then the names its spec brings (each
// printed by the job listing or matched by the scheduler): the model, the
// restrictions' conditions, the tolerations, the affinity, and each device
// request's type and factory.
Outcome ValidateJobNames(const Job& job);

// Builds an AlertEmail from the arguments and checks its rules: sender and
// token non-empty, receivers present (an empty list passes), the port 0 (the
// default) or 1 to 65535, the sender and every receiver and copy receiver an
// e-mail address (ValidationMailAddress). Failure: "validate alert email
// error, <report>" with the struct validator's report, or with "port <n> is
// out of range, it must be 1 to 65535 (0 for the default)." or the first
// address's refusal.
Outcome ValidateAlertEmail(const std::string& sender, const std::string& token,
                           const std::optional<std::vector<std::string>>& receivers,
                           const std::vector<std::string>& cc, const std::string& server, int port);

// The value checks of ValidateAlertEmail alone, for values that change
// stored settings: the port, the sender when given, every receiver and copy
// receiver. Failure as ValidateAlertEmail's.
Outcome ValidateAlertEmailValues(const std::optional<std::string>& sender,
                                 const std::vector<std::string>& receivers,
                                 const std::vector<std::string>& cc, int port);

}  // namespace quellith::v1

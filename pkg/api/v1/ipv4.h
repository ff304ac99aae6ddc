// The IPv4 address type, under the names the records and their users have
// always used; the type itself sits in util/ipv4, below util and pkg both.
#pragma once

#include "util/ipv4/ipv4.h"

namespace quellith::v1 {

using ipv4::IPv4;
using ipv4::IPv4Range;
using ipv4::IsDottedIPv4;
using ipv4::IsIPv6Text;
using ipv4::PrefixLength;
using ipv4::PrefixMask;
using ipv4::PrefixRange;

}  // namespace quellith::v1

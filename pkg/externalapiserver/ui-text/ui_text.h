// The texts in which the desktop user interface shows times, utilisations
// and device averages.
#pragma once

#include <string>

#include "pkg/api/v1/datetime.h"

namespace quellith::uitext {

// "2024-05-01 12:30:45.25 +0800 CST": date, time with the fraction of the
// second when it is not zero (up to nine digits, trailing zeros dropped),
// the offset as a sign and four digits, then the zone's abbreviation: "UTC"
// for offset zero, the local zone's own when the offset is the local one at
// that instant, else the offset again.
std::string TimeText(const v1::Time& time);

// The shortest decimal text that reads back to the same value; exponent
// form (mantissa, "e", sign, at least two digits) below 0.0001 and from
// 1000000 up in magnitude: "12.5", "1e-05", "1e+06".
std::string NumberText(double value);

// The value with two decimals followed by "%": "37.50%".
std::string PercentText(double value);

}  // namespace quellith::uitext

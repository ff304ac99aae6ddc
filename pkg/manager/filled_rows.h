// Test helper: the comparison that names what a row's trip between programs
// lost, for the tests that send a row filled by v1::testing::Full.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace quellith::manager::filled {

// The keys of `sent` whose value `arrived` lacks or holds otherwise.
inline std::set<std::string> LostKeys(const nlohmann::json& sent,
                                      const nlohmann::json& arrived) {
  std::set<std::string> lost;
  for (const auto& [key, value] : sent.items())
    if (!arrived.contains(key) || arrived[key] != value) lost.insert(key);
  return lost;
}

}  // namespace quellith::manager::filled

#include "pkg/cli/output/labels.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace quellith::cli::output {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> SplitAll(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t found = text.find(at, start);
    if (found == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, found - start));
    start = found + 1;
  }
}

}  // namespace

std::vector<std::string> ContainsInMap(std::string_view word, const v1::Labels& labels) {
  const std::string needle = Lower(word);
  std::vector<std::string> found;
  for (const auto& [key, value] : labels) {
    if (Lower(key).find(needle) != std::string::npos ||
        Lower(value).find(needle) != std::string::npos) {
      found.push_back(key + "=" + value);
    }
  }
  return found;
}

Result<std::optional<std::string>> PrintExistLables(const std::vector<std::string>& items,
                                                    const v1::Labels& labels) {
  if (items.empty() || labels.empty()) return std::nullopt;
  std::map<std::string, std::string> pairs;
  std::vector<std::string> words;
  for (const auto& item : items) {
    const auto parts = SplitAll(item, '=');
    if (parts.size() == 1) {
      words.push_back(item);
    } else if (parts.size() == 2) {
      pairs[std::string(parts[0])] = std::string(parts[1]);
    } else {
      return std::unexpected("input labels params error, label=" + item + " format error.");
    }
  }
  std::vector<std::string> found;
  for (const auto& [key, value] : pairs) {
    auto label = labels.find(key);
    if (label == labels.end()) continue;
    if (value.empty() || value == label->second) found.push_back(key + "=" + label->second);
  }
  for (const auto& word : words) {
    auto matches = ContainsInMap(word, labels);
    found.insert(found.end(), matches.begin(), matches.end());
  }
  std::set<std::string> seen;
  std::string cell;
  for (const auto& text : found) {
    if (!seen.insert(text).second) continue;
    if (!cell.empty()) cell += ',';
    cell += text;
  }
  return cell;
}

}  // namespace quellith::cli::output

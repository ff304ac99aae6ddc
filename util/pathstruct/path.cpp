#include "util/pathstruct/path.h"

#include <charconv>

namespace quellith::pathstruct {

namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> segments;
  std::string current;
  bool in_brackets = false;
  for (char c : path) {
    if (c == '[') {
      in_brackets = true;
    } else if (c == ']') {
      in_brackets = false;
    } else if (c == '.' && !in_brackets) {
      if (!current.empty()) segments.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += c;
  }
  if (!current.empty()) segments.push_back(std::move(current));
  return segments;
}

bool IsIndexed(std::string_view segment) {
  return segment.find('[') != std::string_view::npos &&
         segment.find(']') != std::string_view::npos;
}

std::expected<IndexedSegment, std::string> ParseIndexed(std::string_view segment) {
  // The leftmost match of (\w+)\[(.*?)\] starts at the beginning of the first
  // word run that is directly followed by "[" and whose bracket closes before
  // any line break ("." does not match one).
  for (size_t open = 0; open < segment.size(); ++open) {
    if (segment[open] != '[' || open == 0 || !IsWordChar(segment[open - 1])) continue;
    size_t start = open;
    while (start > 0 && IsWordChar(segment[start - 1])) --start;
    for (size_t close = open + 1; close < segment.size(); ++close) {
      if (segment[close] == '\n') break;
      if (segment[close] == ']') {
        return IndexedSegment{std::string(segment.substr(start, open - start)),
                              std::string(segment.substr(open + 1, close - open - 1))};
      }
    }
  }
  return std::unexpected("invalid field format: " + std::string(segment));
}

std::expected<int64_t, std::string> ParseIndex(std::string_view key) {
  std::string_view digits = key;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t index = 0;
  const char* end = digits.data() + digits.size();
  // from_chars takes a leading "-" itself; a second sign is refused there.
  if (!digits.empty() && digits.front() != '+' &&
      !(digits.front() == '-' && key.front() == '+')) {
    auto [ptr, ec] = std::from_chars(digits.data(), end, index);
    if (ec == std::errc() && ptr == end) return index;
  }
  return std::unexpected("invalid slice index: " + std::string(key));
}

}  // namespace quellith::pathstruct

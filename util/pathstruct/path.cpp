#include "util/pathstruct/path.h"

#include <charconv>

#include "util/result/echo.h"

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
  return segment.find('[') != std::string_view::npos && segment.find(']') != std::string_view::npos;
}

Result<IndexedSegment> ParseIndexed(std::string_view segment) {
  // The leftmost match of (\w+)\[(.*?)\] starts at the beginning of the first
  // word run that is directly followed by "[" and whose bracket closes before
  // any line break ("." does not match one).
  //
  // Every character is looked at a bounded number of times, so hostile
  // segments ("a[a[a[...") cost time in proportion to their length: when the
  // search from one "[" meets a line break (or the end) before any "]", every
  // "[" up to that point would meet the same stop, so the search resumes
  // after it.
  size_t word_start = 0;  // where the word run ending at the current position began
  for (size_t open = 0; open < segment.size(); ++open) {
    if (!IsWordChar(segment[open]) && segment[open] != '[') word_start = open + 1;
    if (segment[open] != '[') continue;
    const size_t start = word_start;
    word_start = open + 1;
    if (start == open) continue;  // no word run directly before "["
    const size_t stop = segment.find_first_of("]\n", open + 1);
    if (stop == std::string_view::npos) break;
    if (segment[stop] == ']') {
      return IndexedSegment{std::string(segment.substr(start, open - start)),
                            std::string(segment.substr(open + 1, stop - open - 1))};
    }
    open = stop;  // a line break: no "[" before it can match
    word_start = stop + 1;
  }
  return std::unexpected("invalid field format: " + Echo(segment));
}

Result<int64_t> ParseIndex(std::string_view key) {
  std::string_view digits = key;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t index = 0;
  const char* end = digits.data() + digits.size();
  // from_chars takes a leading "-" itself; a second sign is refused there.
  if (!digits.empty() && digits.front() != '+' && !(digits.front() == '-' && key.front() == '+')) {
    auto [ptr, ec] = std::from_chars(digits.data(), end, index);
    if (ec == std::errc() && ptr == end) return index;
  }
  return std::unexpected("invalid slice index: " + Echo(key));
}

}  // namespace quellith::pathstruct

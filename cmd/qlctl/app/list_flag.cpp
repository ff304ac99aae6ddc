#include "cmd/qlctl/app/list_flag.h"

namespace quellith::qlctl_app {

Result<std::vector<std::string>> SplitListEntries(std::string_view value) {
  std::vector<std::string> entries;
  if (value.empty()) return entries;
  auto stray = [&] { return std::unexpected("bare or stray quote in " + std::string(value)); };
  size_t at = 0;
  while (true) {
    std::string entry;
    if (at < value.size() && value[at] == '"') {
      ++at;
      bool closed = false;
      while (at < value.size()) {
        if (value[at] != '"') {
          entry.push_back(value[at++]);
        } else if (at + 1 < value.size() && value[at + 1] == '"') {
          entry.push_back('"');
          at += 2;
        } else {
          ++at;
          closed = true;
          break;
        }
      }
      if (!closed) return std::unexpected("unterminated quote in " + std::string(value));
      if (at < value.size() && value[at] != ',') return stray();
    } else {
      const size_t end = std::min(value.find(',', at), value.size());
      entry.assign(value.substr(at, end - at));
      if (entry.find('"') != std::string::npos) return stray();
      at = end;
    }
    entries.push_back(std::move(entry));
    if (at >= value.size()) break;
    ++at;  // the comma
    if (at == value.size()) {
      entries.emplace_back();  // "a," ends with an empty entry
      break;
    }
  }
  return entries;
}

}  // namespace quellith::qlctl_app

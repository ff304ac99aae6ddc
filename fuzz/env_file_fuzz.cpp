// The node env file: reading a key, reading a line's value, rewriting a key.
// Input: the key on the first line, the new value on the second, then the
// file's text. A rewrite that succeeds is read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/temp_file.h"
#include "util/common/env_file.h"

using namespace quellith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [key, rest] = fuzz::SplitFirstLine({reinterpret_cast<const char*>(data), size});
  const auto [value, file] = fuzz::SplitFirstLine(rest);
  const std::string path = fuzz::WriteTempFile("node.env", file);
  auto line = util::GetContentWithKeywordFromFile(path, key);
  if (line) (void)util::EnvLineValue(*line);
  for (std::string_view text = file; !text.empty();) {
    const auto [one, next] = fuzz::SplitFirstLine(text);
    (void)util::EnvLineValue(one);
    text = next;
  }
  auto updated = util::updateConfigKeyValue(path, key, value);
  if (!updated) return 0;
  auto after = util::GetContentWithKeywordFromFile(path, key);
  fuzz::Check(after.has_value(), "the rewritten file reads", fuzz::ErrorOf(after));
  const std::string_view got = *after;
  const std::string want = std::string(key) + "=" + std::string(value);
  const size_t start = got.find_first_not_of(" \t");
  fuzz::Check(start != std::string_view::npos && got.substr(start, want.size()) == want,
              "the rewritten key holds the new value", std::string(got) + "\n" + want);
  return 0;
}

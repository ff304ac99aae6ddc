// The entry point of a fuzz target built as a plain program (no libFuzzer):
//
//   <target> FILE|DIR...             runs every file once (directories
//                                    recursively, in name order) and ends
//                                    with status 0 when none crashed;
//   <target> -seconds=N DIR...       then mutates the inputs at random for N
//                                    seconds, keeping every input that ends
//                                    without a crash in memory only; a crash
//                                    leaves its input in ./crash-<hash>.
//
// With a libFuzzer build the same target files link against libFuzzer's
// main instead (see "Fuzzing" in README.md).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// Present when the program is built with a sanitizer: called before a
// sanitizer report ends the process.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Collect(const std::filesystem::path& path, std::vector<std::filesystem::path>& files) {
  if (std::filesystem::is_directory(path)) {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(path)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) Collect(entry, files);
  } else {
    files.push_back(path);
  }
}

// The input under test, saved before each run so that a crash can leave it.
std::string g_current;

void SaveCrash() {
  const std::string name = "crash-" + std::to_string(std::hash<std::string>{}(g_current)) + ".bin";
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(g_current.data(), 1, g_current.size(), f);
    std::fclose(f);
    std::fprintf(stderr, "input written to %s\n", name.c_str());
  }
}

void Run(const std::string& input) {
  g_current = input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// One random change: flip, insert, erase or copy bytes, or splice in part of
// another input or one of the tokens that the parsers react to.
std::string Mutate(std::string input, const std::vector<std::string>& pool, std::mt19937_64& rng) {
  static const char* const kTokens[] = {"\\u0000",
                                        "\r",
                                        "\n",
                                        "\0",
                                        "&a ",
                                        "*a",
                                        "[",
                                        "]",
                                        "{",
                                        "}",
                                        "\"",
                                        ":",
                                        ",",
                                        "-0.0",
                                        "1e308",
                                        "9999-12-31T23:59:59",
                                        "+23:59",
                                        "-23:59",
                                        "0001-01-01T00:00:00",
                                        "Ki",
                                        "Ei",
                                        "e-9",
                                        "%",
                                        "%zz",
                                        "[0]",
                                        "[99999]",
                                        ".",
                                        "=",
                                        "#",
                                        "?",
                                        "//",
                                        "null",
                                        "true",
                                        "\xff",
                                        "\xe2\x80\xa8"};
  auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
  const int changes = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < changes; ++i) {
    const size_t at = pick(input.size() + 1);
    switch (pick(7)) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        input.insert(at, 1, static_cast<char>(rng()));
        break;
      case 2:
        if (!input.empty()) input.erase(pick(input.size()), 1 + pick(8));
        break;
      case 3: {
        const char* token = kTokens[pick(std::size(kTokens))];
        input.insert(at, token, std::strlen(token) + (token[0] == '\0' ? 1 : 0));
        break;
      }
      case 4: {
        const std::string& other = pool[pick(pool.size())];
        const size_t from = pick(other.size());
        input.insert(at, other.substr(from, 1 + pick(64)));
        break;
      }
      case 5:
        if (!input.empty()) {
          const size_t from = pick(input.size());
          input.insert(at, input.substr(from, 1 + pick(32)));
        }
        break;
      default:
        if (!input.empty())
          input[pick(input.size())] = static_cast<char>("09azAZ.-:[]{}\" "[pick(16)]);
        break;
    }
  }
  if (input.size() > 64 * 1024) input.resize(64 * 1024);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  double seconds = 0;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-seconds=", 0) == 0) {
      seconds = std::atof(arg.c_str() + 9);
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "unknown option %s (libFuzzer options need the libFuzzer build)\n",
                   arg.c_str());
      return 2;
    } else {
      Collect(arg, files);
    }
  }
  std::vector<std::string> pool;
  for (const auto& file : files) {
    pool.push_back(ReadFile(file));
    Run(pool.back());
  }
  std::fprintf(stderr, "%zu inputs ran\n", files.size());
  if (seconds <= 0) return 0;

  std::signal(SIGABRT, [](int) { SaveCrash(); });
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(SaveCrash);
  if (pool.empty()) pool.emplace_back();
  std::mt19937_64 rng(std::random_device{}());
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int k = 0; k < 256; ++k, ++runs) {
      std::string input = Mutate(pool[rng() % pool.size()], pool, rng);
      Run(input);
      if (pool.size() < 4096 && rng() % 16 == 0) pool.push_back(std::move(input));
    }
  }
  std::fprintf(stderr, "%llu mutated inputs ran in %.0f s\n", static_cast<unsigned long long>(runs),
               seconds);
  return 0;
}

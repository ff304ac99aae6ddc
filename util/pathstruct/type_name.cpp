#include "util/pathstruct/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace quellith::pathstruct::detail {

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

std::string TidyTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
  ReplaceAll(name, "quellith::", "");
  ReplaceAll(name, "::", ".");
  return name;
}

}  // namespace quellith::pathstruct::detail

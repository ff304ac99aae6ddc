#include "pkg/manager/collection/draxa/library.h"

#include <dlfcn.h>

#include <cstring>

namespace quellith::draxa {
namespace {

constexpr const char* kLibraryName = "libdraxa.so";

// A description longer than this is cut: the text belongs to the library and
// a missing zero byte must not make us read on without end.
constexpr size_t kMaxDescription = 4096;

template <class F>
bool Resolve(void* handle, const char* name, F& out, std::string& error) {
  if (!error.empty()) return false;
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : std::string(name) + ": symbol is null";
    return false;
  }
  out = reinterpret_cast<F>(symbol);
  return true;
}

Result<Library> Open() {
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    return std::unexpected(text != nullptr ? text : std::string(kLibraryName) + ": not loaded");
  }
  Library library{};
  std::string error;
  Resolve(handle, "draxaInitDevs", library.InitDevs, error);
  Resolve(handle, "draxaFiniDevs", library.FiniDevs, error);
  Resolve(handle, "draxaErrString", library.ErrString, error);
  Resolve(handle, "draxaGetDeviceStat", library.GetDeviceStat, error);
  Resolve(handle, "draxaGetDeviceType", library.GetDeviceType, error);
  Resolve(handle, "draxaGetDeviceMemInfo", library.GetDeviceMemInfo, error);
  Resolve(handle, "draxaGetDeviceUtilization", library.GetDeviceUtilization, error);
  Resolve(handle, "draxaSupportDuzedQuellith", library.SupportDuzedQuellith, error);
  Resolve(handle, "draxaGetDeviceVendor", library.GetDeviceVendor, error);
  Resolve(handle, "draxaGetDeviceModel", library.GetDeviceModel, error);
  Resolve(handle, "draxaGetDeviceUUID", library.GetDeviceUUID, error);
  Resolve(handle, "draxaGetPlatformName", library.GetPlatformName, error);
  Resolve(handle, "draxaGetPlatformVendor", library.GetPlatformVendor, error);
  Resolve(handle, "draxaGetPlatformDriverVersion", library.GetPlatformDriverVersion, error);
  Resolve(handle, "draxaGetPlatformExtensions", library.GetPlatformExtensions, error);
  Resolve(handle, "draxaGetPlatformToolkitsPath", library.GetPlatformToolkitsPath, error);
  Resolve(handle, "draxaGetPlatformCompilerPath", library.GetPlatformCompilerPath, error);
  Resolve(handle, "draxaGetPlatformVersion", library.GetPlatformVersion, error);
  if (!error.empty()) {
    dlclose(handle);
    return std::unexpected(error);
  }
  return library;  // the handle stays open for the life of the process
}

}  // namespace

Result<const Library*> LoadLibrary() {
  static const Library* loaded = nullptr;  // guarded by the caller's lock
  if (loaded == nullptr) {
    auto library = Open();
    if (!library) return ErrorOf(library);
    loaded = new Library(*library);  // lives as long as the loaded code
  }
  return loaded;
}

std::string Describe(const Library& library, draxaReturn_t code) {
  const char* text = library.ErrString(code);
  if (text == nullptr) return {};
  return std::string(text, strnlen(text, kMaxDescription));
}

}  // namespace quellith::draxa

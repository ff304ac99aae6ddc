// NODE_IP of the node env file for a server that needs its own address on
// most requests: the file is read again only once it has changed.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::util {

class NodeIpReader {
 public:
  // NODE_IP of the env file at `path`, as GetIPFromLocalConfig(path) reads
  // it now: the value kept from the last read is returned while the file's
  // identity, size and modification and change times are those seen before
  // that read (a rewrite in place or a rename over the file is seen at the
  // next call). A file changed within the last second is read on every
  // call, since file times move in clock ticks. Failures are those of GetIPFromLocalConfig and are
  // never kept: the next call reads again. Safe to call from any thread.
  Result<std::string> Get(std::string_view path) const;

  struct Stamp {
    unsigned long long device = 0, inode = 0;
    long long size = 0, modified_ns = 0, changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };

 private:
  mutable std::mutex mutex_;
  mutable std::string path_;
  mutable Stamp stamp_;
  mutable std::string ip_;  // empty: nothing kept
};

}  // namespace quellith::util

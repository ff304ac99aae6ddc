// What the resident-set benchmarks read of a running process, from /proc.
#pragma once

namespace quellith::bench {

// The process's resident set in kB (VmRSS), or -1 when it cannot be read
// (the process is gone, or the line is missing or malformed).
long RssKb(int pid);

// How many threads the process has, 0 when it cannot be read.
int ThreadCount(int pid);

}  // namespace quellith::bench

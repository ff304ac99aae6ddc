// How a long-running program sets up the crypto library.
#pragma once

namespace quellith::crypto {

// Leaves the library's table of error texts unloaded: loading it costs an
// idle server about half a megabyte of resident memory, for texts that
// only a failed random source or hash would ever show. Such an error then
// reads as its code ("error:<hex code>:lib(<n>)::reason(<n>)"), which
// names it as exactly. Call once at start-up, before any other call of
// this package; later calls change nothing.
void LeaveErrorTextsUnloaded();

}  // namespace quellith::crypto

// The content codings a reply body may arrive in, undone within a cap.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quellith::restful {

// Why a body could not be decoded.
enum class DecodeFailure {
  kTooLarge,     // the decoded body would pass the cap
  kCorrupt,      // the bytes are not valid data of the coding
  kUnsupported,  // a coding other than identity, gzip or deflate
};

// Undoes the content coding `encoding` (the reply's Content-Encoding value,
// compared without regard to case; empty or "identity" leave the body as it
// is; "gzip", "x-gzip" and "deflate" are inflated) and returns the decoded
// body. The decoded body never holds more than `max_bytes` bytes: decoding
// stops as soon as it would pass them, so a small compressed body cannot
// expand into a large one in memory.
std::expected<std::string, DecodeFailure> DecodeContent(std::string_view encoding, std::string body,
                                                        std::size_t max_bytes);

}  // namespace quellith::restful

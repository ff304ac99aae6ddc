#include "util/restful/content_decoding.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "util/restful/bounded_text.h"

namespace quellith::restful {
namespace {

// Output produced per inflate step.
constexpr std::size_t kInflateChunk = 16 * 1024;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Inflates a zlib or gzip stream (the header tells which) into at most
// `max_bytes` bytes.
std::expected<std::string, DecodeFailure> Inflate(const std::string& body, std::size_t max_bytes) {
  if (body.size() > std::numeric_limits<uInt>::max())
    return std::unexpected(DecodeFailure::kCorrupt);
  z_stream stream{};
  // 15 window bits, +32: detect a zlib or a gzip header.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return std::unexpected(DecodeFailure::kCorrupt);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  std::string out;
  char chunk[kInflateChunk];
  int status = Z_OK;
  bool too_large = false;
  while (status == Z_OK) {
    // Room for one byte past the cap tells a body that fills the cap
    // exactly from one that goes beyond it; that byte is never kept.
    const std::size_t room = std::min(sizeof chunk, max_bytes + 1 - out.size());
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = static_cast<uInt>(room);
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = room - stream.avail_out;
    if (produced > max_bytes - out.size()) {
      too_large = true;
      break;
    }
    ReserveWithin(out, produced, max_bytes);
    out.append(chunk, produced);
    // No progress with input left means the input is cut short.
    if (status == Z_BUF_ERROR) break;
  }
  inflateEnd(&stream);
  if (too_large) return std::unexpected(DecodeFailure::kTooLarge);
  if (status != Z_STREAM_END) return std::unexpected(DecodeFailure::kCorrupt);
  return out;
}

}  // namespace

std::expected<std::string, DecodeFailure> DecodeContent(std::string_view encoding, std::string body,
                                                        std::size_t max_bytes) {
  const std::string_view coding = Trimmed(encoding);
  if (coding.empty() || EqualsIgnoringCase(coding, "identity")) {
    if (body.size() > max_bytes) return std::unexpected(DecodeFailure::kTooLarge);
    return body;
  }
  if (EqualsIgnoringCase(coding, "gzip") || EqualsIgnoringCase(coding, "x-gzip") ||
      EqualsIgnoringCase(coding, "deflate")) {
    // A reply without a body (a HEAD, a 204) may still name its coding.
    if (body.empty()) return body;
    return Inflate(body, max_bytes);
  }
  return std::unexpected(DecodeFailure::kUnsupported);
}

}  // namespace quellith::restful

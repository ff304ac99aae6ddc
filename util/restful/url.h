// URLs of the calls between the programs: parsing, query encoding and the
// forms that may appear in logs and error texts.
//
// Only absolute URLs "scheme://host[:port][/path][?query][#fragment]" are
// accepted. IPv6 hosts are written in brackets. User information
// ("user:password@") is refused, so a credential can never travel in the
// authority part.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::restful {

struct Url {
  std::string scheme;    // lower case, e.g. "http"
  std::string host;      // without brackets
  std::string port;      // decimal digits, or empty for the scheme's default
  std::string path;      // as written: empty or beginning with "/"
  std::string query;     // raw query text, without "?"
  std::string fragment;  // without "#"

  // "host" or "host:port", IPv6 hosts in brackets.
  std::string Authority() const;
  // The whole URL text.
  std::string String() const;
  // The URL without its query and fragment: the only form that error texts
  // and logs may show, since queries can carry passwords.
  std::string Redacted() const;
};

// Parses an absolute URL. Fails with "parse \"<url without query>\": <why>"
// for a missing or malformed scheme, an empty or malformed host, a port that
// is not 1..65535, user information, blanks or control characters, or a bad
// percent-escape in the path.
Result<Url> ParseUrl(std::string_view text);

// The text of `url` cut before its first "?" or "#"; for texts that may not
// parse at all.
std::string RedactUrl(std::string_view url);

// "host:port", with an IPv6 host in brackets ("[fd00::1]:18080").
std::string JoinHostPort(std::string_view host, int port);

// Query values by key, each key with its values in order.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Percent-encoding for a query component: letters, digits and "-_.~" stay,
// a blank becomes "+", every other byte becomes %XX (upper-case hex).
std::string QueryEscape(std::string_view text);

// Decodes a raw query ("a=1&b=x+y"); pairs that do not decode are dropped.
QueryValues ParseQuery(std::string_view raw);

// Checks that ParseQuery drops nothing of a raw query but empty pairs: every
// "%" starts an escape of two hex digits and no pair holds ";". A server
// refuses a query that fails here, since a dropped pair would be a filter
// silently left out (a listing of everything, a deletion of nothing).
// Fails with "the query is not valid percent-encoding, \"<pair>\" <why>"
// (the pair cut as Echo cuts it).
Outcome CheckQuery(std::string_view raw);

// "k=v&k=w&z=1": keys in ascending byte order, values in their order, both
// query-escaped.
std::string EncodeQuery(const QueryValues& values);

}  // namespace quellith::restful

// What a handler of an HTTP listener sees of one request and what it
// answers. Free of Boost, so that handlers and route tables can include it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/restful/url.h"

namespace quellith::httpserver {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent ("GET", "PROPFIND", ...)
  std::string target;  // the request target as sent, query included
  std::string path;    // the target's path, percent-escapes decoded
  // Decoded values of the target's query only (never of a form body). The
  // server answers 400 to a query with a pair that does not decode
  // (restful::CheckQuery), so none is left out; requests built by hand
  // may still leave such pairs out.
  restful::QueryValues query;
  HeaderList headers;  // in the order sent
  std::string body;
  // The socket peer; an IPv4-mapped IPv6 address reads as the IPv4 one.
  std::string peer_ip;
  int peer_port = 0;
  // While the handler runs: true once the peer has closed the connection
  // (or its sending side), so that the answer can reach nobody. A handler
  // that waits long (for a person's answer) asks now and then and gives up
  // its wait. Cheap (one poll without waiting); empty in requests that tests
  // build by hand.
  std::function<bool()> peer_gone;
  // This listener's own end of the connection, read as peer_ip is.
  std::string local_ip;
  int local_port = 0;

  // The first value of a query key, or nullopt when the key is absent.
  std::optional<std::string> Query(std::string_view key) const;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type;  // left out when empty
  std::string body;
  // Further pieces of the body, sent after `body` in order without being
  // joined: a large text that other replies share (a kept listing) goes out
  // as it is kept. Null pieces are skipped.
  std::vector<std::shared_ptr<const std::string>> more;
  HeaderList headers;  // further headers (Content-Length is always set)

  // Sets the status, the body and its type.
  void Set(int code, std::string text, std::string type) {
    status = code;
    body = std::move(text);
    more.clear();
    content_type = std::move(type);
  }
  // Sets the status, the body as pieces and its type.
  void SetPieces(int code, std::string first, std::vector<std::shared_ptr<const std::string>> rest,
                 std::string type) {
    Set(code, std::move(first), std::move(type));
    more = std::move(rest);
  }
  // The whole body: `body` and every further piece.
  std::string Whole() const;
};

// The plain answer to a path that no route serves: 404 "404 page not found".
void NotFound(Response& response);

// The path of a request target: origin form "/p?q", absolute form
// "http://host/p?q" (the path after the authority, "/" when there is none);
// any other form ("*", "host:port") is kept whole and so matches no route.
std::string_view TargetPath(std::string_view target);

// The raw query of a request target: what follows its first "?", "" when
// there is none.
std::string_view TargetQuery(std::string_view target);

// Decodes the percent-escapes of a path ("+" stays); nullopt on a bad escape.
std::optional<std::string> DecodePath(std::string_view raw);

}  // namespace quellith::httpserver

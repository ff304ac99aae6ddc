// The pair of clients every program keeps for one API server.
#pragma once

#include <memory>
#include <string>

#include "pkg/clientset/networking_client.h"
#include "pkg/clientset/resource_client.h"

namespace quellith::clientset {

// Where an API server is: host, port and the resource client's base path.
struct Config {
  std::string Server;
  int Port = 0;
  std::string APIPath;  // empty: "duzed-quellith/api/resources"
  // Asked of servers on other machines before a call sends them a token
  // (both clients' `proof`); null: not asked.
  std::shared_ptr<restful::PeerProof> proof;
};

// Shared as it is by a program's workers: each call aims a copy made by the
// clients' With... setters, so the set itself never changes.
struct Clientset {
  NetworkingClient networking;
  ResourceClient resources;

  // A copy of the networking client that sends `token` as bearer token.
  [[nodiscard]] NetworkingClient Networking(const std::string& token) const;
  // A client of the collection `name` at the set's address and port,
  // sending `token`, under the base path that serves `name` (BasePathFor),
  // or the set's own base path for a name outside that table. Each call
  // hands out a client of its own, so concurrent workers never change each
  // other's address, base path, collection or token.
  [[nodiscard]] ResourceClient Resources(const v1::ResourceType& name,
                                         const std::string& token) const;
};

// Both clients aimed at config's server and port, without a token: the
// networking client under "duzed-quellith/api/networking", the resource
// client under config's APIPath or "duzed-quellith/api/resources".
Clientset NewClientset(const Config& config);

}  // namespace quellith::clientset

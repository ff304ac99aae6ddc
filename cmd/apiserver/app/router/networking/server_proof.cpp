#include <string>

#include "cmd/apiserver/app/router/networking/networking_router.h"
#include "util/restful/peer_proof.h"

namespace quellith::router::networking {

void ServerProofHandler(RequestContext& context) {
  // Nothing here is logged: anyone may ask, as often as they like.
  const auto& proof = context.identity().proof;
  if (!proof) return context.Error("server proof failed, this server holds no proof key");
  const auto nonce = context.request().Header(restful::kProofNonceHeader);
  if (!nonce) return context.Error("server proof failed, the request names no nonce");
  // The address the server proves is its own from the env file: an
  // address the request named would let a listener on another node's port
  // relay the challenge here and pass this node's answer on.
  auto own_ip = context.identity().NodeIp();
  if (!own_ip) return context.Error("server proof failed, this node's own IP is unknown");
  auto answer = proof->Answer(*nonce, *own_ip);
  if (!answer) return context.Error("server proof failed, " + answer.error().text());
  context.response().headers.emplace_back(std::string(restful::kProofAnswerHeader),
                                          std::move(*answer));
  context.OkText("proven");
}

}  // namespace quellith::router::networking

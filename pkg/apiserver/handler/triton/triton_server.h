// The inference-server node records of this node (table triton_nodes).
#pragma once

#include "pkg/apiserver/handler/triton/service.h"
#include "util/result/result.h"

namespace quellith::triton {

class TritonNodeAPIServer final : public TritonNodeAPIInterface {
 public:
  // Empties the table; the table's error unchanged.
  Outcome Clear() const override;
  // Stores the application's row with both IPs present (possibly empty) by the
  // table's rule.
  Outcome CreateOrUpdate(const v1::TritonNode& node) const override;
  // Deletes by "application", "local_ip" and "remote_ip", also named "localIP"
  // / "localIp" / "local-ip" and "remoteIP" / "remoteIp" / "remote-ip"; "sync"
  // and "force-delete" are skipped. Any other key fails with "Unsupport params
  // %s=%s" and deletes nothing; conditions without a recognised key are refused
  // by the table.
  Outcome Delete(bool force, const DeleteParams& conditions) const override;
  // The matching rows: with the key "sync" (any value) the rows themselves,
  // otherwise their JSON text. Error "get triton nodes from db failed, %s".
  Result<Listing> Get(const db::Conditions& conditions) const override;
};

}  // namespace quellith::triton

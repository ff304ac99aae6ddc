// Both manager-services routes through the real engine: the role checks,
// the device check against the stand-in library, the share service over the
// recording systemctl, and the code each failure carries.
#include <thread>

#include "cmd/apiserver/app/router/roles/roles_fixture.h"

namespace quellith::serverendsideapi::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kServerRoute = "/server/manager-services";
const std::string kEndRoute = "/end-side/manager-services";
const std::string kSharing = "count 1\ndevice 0 sharing 1\n";
const std::string kNoSharing = "count 2\ndevice 0 sharing 0\ndevice 1 sharing 2\n";

// Waits for the detached restart to reach the API server's unit.
void WaitForRestart(const testfixture::RecordingSystemctl& systemd) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& call : systemd.Calls()) {
      // The script records a call before it changes the unit's state.
      if (call == "sudo systemctl restart share-quellith-apiserver" &&
          systemd.IsActive("share-quellith-apiserver")) {
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the detached restart did not end";
}

TEST_P(RolesTest, ManagerServicesCases) {
  struct Case {
    std::string name, route, query;
    std::string devices = kSharing;  // the stand-in's configuration
    bool open = false;               // the services run already
    std::string interface = kSelf;   // eth0's address; "" for none
    // NODE_IP before: another address, so the data shows it read afresh; a
    // reset leaves through this node's own API server (kSelf).
    std::string before = "127.0.0.99";
    int code = 0;
    std::string message;  // the whole message, or its start when `prefix`
    bool prefix = false;
    std::string data;
    std::string node_type;  // NODE_TYPE afterwards, when given
  };
  const std::string no_devices = "No found draxa devices.";
  const std::string role_change =
      "reset node's node-type failed, your current node-type=server, cannot change it to server, "
      "only change it to end-side";
  const std::vector<Case> cases = {
      {.name = "open skips the check for false",
       .route = kServerRoute,
       .query = "action=open&check-device=false",
       .devices = "count 0\n",
       .data = kSelf,
       .node_type = "server"},
      {.name = "False checks",
       .route = kServerRoute,
       .query = "action=open&check-device=False",
       .devices = "count 0\n",
       .code = -4,
       .message = "open server node's service failed, " + no_devices},
      {.name = "0 checks",
       .route = kServerRoute,
       .query = "action=open&check-device=0",
       .devices = "count 0\n",
       .code = -4,
       .message = "open server node's service failed, " + no_devices},
      {.name = "absent checks",
       .route = kServerRoute,
       .query = "action=open",
       .devices = "count 0\n",
       .code = -4,
       .message = "open server node's service failed, " + no_devices},
      {.name = "a negative count is no devices",
       .route = kServerRoute,
       .query = "action=open",
       .devices = "count -1\n",
       .code = -4,
       .message = "open server node's service failed, " + no_devices},
      {.name = "devices without sharing",
       .route = kServerRoute,
       .query = "action=open",
       .devices = kNoSharing,
       .code = -4,
       .message = "open server node's service failed, Draxa devices not support share quellith."},
      {.name = "a failing collection",
       .route = kServerRoute,
       .query = "action=open",
       .devices = "describe 7 driver gone\nfail draxaInitDevs 7\n",
       .code = -5,
       .message = "open server node's service failed, collect draxa devices failed, draxa init "
                  "error=driver gone\n"},
      {.name = "devices that share open",
       .route = kServerRoute,
       .query = "action=open",
       .data = kSelf,
       .node_type = "server"},
      {.name = "no action",
       .route = kServerRoute,
       .query = "",
       .code = -2,
       .message =
           " server node's service failed, please input params action=(open、close or reset)."},
      {.name = "server reset to end-side",
       .route = kServerRoute,
       .query = "action=reset&node-type=end-side",
       .devices = "count 0\n",
       .open = true,
       .interface = "127.0.0.12",
       .before = kSelf,
       .data = "127.0.0.12",
       .node_type = "end-side"},
      {.name = "server reset to server",
       .route = kServerRoute,
       .query = "action=reset&node-type=server",
       .open = true,
       .code = -2,
       .message = "reset server node's service failed, " + role_change},
      {.name = "server reset without node-type",
       .route = kServerRoute,
       .query = "action=reset",
       .open = true,
       .code = -2,
       .message = "reset server node's service failed, reset node's node-type failed, please "
                  "input params node-type."},
      {.name = "end-side reset checks devices",
       .route = kEndRoute,
       .query = "action=reset&node-type=server",
       .devices = "count 0\n",
       .open = true,
       .code = -4,
       .message = "reset end-side node's service failed, " + no_devices},
      {.name = "end-side reset to server",
       .route = kEndRoute,
       .query = "action=reset&node-type=server",
       .open = true,
       .interface = "127.0.0.12",
       .before = kSelf,
       .data = "127.0.0.12",
       .node_type = "server"},
      {.name = "end-side open never checks",
       .route = kEndRoute,
       .query = "action=open",
       .devices = "count 0\n",
       .data = kSelf,
       .node_type = "end-side"},
      {.name = "an unknown action",
       .route = kServerRoute,
       .query = "action=bogus",
       .code = -5,
       .message = "bogus server node's service failed, input params action error, action must in "
                  "(open or close)."},
      {.name = "no usable address",
       .route = kEndRoute,
       .query = "action=open",
       .interface = "",
       .code = -3,
       .message = "open end-side node's service failed, ",
       .prefix = true},
      {.name = "close keeps the role",
       .route = kEndRoute,
       .query = "action=close",
       .open = true,
       .data = "Duzed quellith close all service success.",
       .node_type = "server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    systemd_.ClearCalls();
    WriteEnvCode(c.before, "server", "");
    Store({networkingapi::testing::Member(kSelf, "server", 0)});
    SetAll(c.open, c.open);
    SetInterface(c.interface);
    draxa_.Configure(c.devices);
    const Reply reply = Get(c.route, c.query);
    EXPECT_EQ(reply.code, c.code);
    if (c.prefix) {
      EXPECT_THAT(reply.message, StartsWith(c.message));
    } else {
      EXPECT_EQ(reply.message, c.message);
    }
    if (c.code == 0) {
      EXPECT_EQ(reply.data, c.data);
    }
    if (!c.node_type.empty()) {
      EXPECT_THAT(Env(), HasSubstr("NODE_TYPE=" + c.node_type + "\n"));
    }
    // An open or reset restarts the units in a detached task: it must end
    // before the next case sets their states.
    if (c.code == 0 && c.query.find("close") == std::string::npos) WaitForRestart(systemd_);
  }
}

TEST_P(RolesTest, TheDeadlineAnswersFirst) {
  SetAll(false, false);
  systemd_.Hang();
  const auto start = std::chrono::steady_clock::now();
  const Reply reply = Get(kServerRoute, "action=open&check-device=false&timeout=1");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_EQ(reply.code, -3);
  EXPECT_EQ(reply.message, "open server node's service failed, request time out.");
  // The work runs on to the end of systemctl's limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
}

INSTANTIATE_TEST_SUITE_P(Stores, RolesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::serverendsideapi::testing

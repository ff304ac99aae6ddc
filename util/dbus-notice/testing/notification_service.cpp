#include "util/dbus-notice/testing/notification_service.h"

#include <fmt/format.h>

namespace quellith::dbusnotice::testing {
namespace {

std::string HintText(const sdbus::Variant& value) {
  const std::string type = value.peekValueType();
  if (type == "i") return fmt::format("i:{}", value.get<std::int32_t>());
  if (type == "s") return fmt::format("s:{}", value.get<std::string>());
  return type + ":?";
}

void Register(sdbus::IObject& object) {
  object.registerSignal("ActionInvoked")
      .onInterface(kNotifications)
      .withParameters<std::uint32_t, std::string>();
  object.registerSignal("NotificationClosed")
      .onInterface(kNotifications)
      .withParameters<std::uint32_t, std::uint32_t>();
}

}  // namespace

Emission Action(std::string key) {
  return [key](sdbus::IObject& object, std::uint32_t id) {
    object.emitSignal("ActionInvoked").onInterface(kNotifications).withArguments(id, key);
  };
}

Emission Close(std::uint32_t reason) {
  return [reason](sdbus::IObject& object, std::uint32_t id) {
    object.emitSignal("NotificationClosed").onInterface(kNotifications).withArguments(id, reason);
  };
}

Emission ActionForOtherId(std::uint32_t offset, std::string key) {
  return [offset, key](sdbus::IObject& object, std::uint32_t id) {
    object.emitSignal("ActionInvoked").onInterface(kNotifications).withArguments(id + offset, key);
  };
}

Emission MalformedAction() {
  return [](sdbus::IObject& object, std::uint32_t id) {
    object.emitSignal("ActionInvoked")
        .onInterface(kNotifications)
        .withArguments(std::to_string(id), std::string("approved_action"));
  };
}

NotificationService::NotificationService(const std::string& address)
    : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
  connection_->requestName(kNotifications);
  object_ = sdbus::createObject(*connection_, kNotificationsPath);
  object_->registerMethod("Notify")
      .onInterface(kNotifications)
      .implementedAs([this](const std::string& app_name, std::uint32_t replaces_id,
                            const std::string& app_icon, const std::string& summary,
                            const std::string& body, const std::vector<std::string>& actions,
                            const std::map<std::string, sdbus::Variant>& hints,
                            std::int32_t timeout) {
        NotifyCall call{app_name, replaces_id, app_icon, summary, body, actions, {}, timeout};
        for (const auto& [key, value] : hints) call.hints.emplace(key, HintText(value));
        return Notify(std::move(call));
      });
  object_->registerMethod("CloseNotification")
      .onInterface(kNotifications)
      .implementedAs([this](std::uint32_t id) {
        std::lock_guard lock(mutex_);
        closed_.push_back(id);
      });
  object_->registerMethod("GetCapabilities").onInterface(kNotifications).implementedAs([] {
    return std::vector<std::string>{"actions", "body"};
  });
  object_->registerMethod("GetServerInformation").onInterface(kNotifications).implementedAs([] {
    return std::tuple<std::string, std::string, std::string, std::string>{
        "quellith-test-notifications", "quellith", "1.0", "1.2"};
  });
  Register(*object_);
  object_->finishRegistration();
  connection_->enterEventLoopAsync();
}

NotificationService::~NotificationService() {
  {
    std::lock_guard lock(mutex_);
    for (auto& emitter : emitters_) emitter.request_stop();
  }
  emitters_.clear();
  connection_->leaveEventLoop();
  object_.reset();
  connection_.reset();
}

void NotificationService::Next(Script script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
}

std::uint32_t NotificationService::Notify(NotifyCall call) {
  std::lock_guard lock(mutex_);
  Script script;
  if (!scripts_.empty()) {
    script = std::move(scripts_.front());
    scripts_.erase(scripts_.begin());
  }
  if (!script.refuse.empty()) {
    calls_.push_back(call);
    throw sdbus::Error(script.refuse, "notice refused by the test");
  }
  call.id = next_id_++;
  calls_.push_back(call);
  for (const auto& emission : script.before_reply) emission(*object_, call.id);
  emitters_.emplace_back([this, script = std::move(script), id = call.id](std::stop_token stop) {
    for (const auto& emission : script.after) {
      std::this_thread::sleep_for(script.pause);
      if (stop.stop_requested()) return;
      emission(*object_, id);
    }
  });
  return call.id;
}

std::vector<NotifyCall> NotificationService::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::uint32_t> NotificationService::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

RogueSender::RogueSender(const std::string& address)
    : connection_(sdbus::createSessionBusConnectionWithAddress(address)),
      object_(sdbus::createObject(*connection_, kNotificationsPath)) {
  Register(*object_);
  object_->finishRegistration();
}

void RogueSender::Send(const Emission& emission, std::uint32_t id) { emission(*object_, id); }

}  // namespace quellith::dbusnotice::testing

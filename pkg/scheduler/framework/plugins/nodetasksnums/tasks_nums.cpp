#include "pkg/scheduler/framework/plugins/nodetasksnums/tasks_nums.h"

#include <nlohmann/json.hpp>

#include "pkg/clientset/listing.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/scheduler/framework/helper/normalize.h"
#include "pkg/scheduler/framework/helper/remote_access.h"
#include "pkg/scheduler/framework/placement_state.h"
#include "util/log/log.h"

namespace quellith::scheduler::plugins {
namespace {

// Tasks a node runs before it counts as busy.
constexpr int64_t kFreeTasks = 10;
// The raw score of a node whose tasks could not be counted: the busiest.
constexpr int64_t kUncounted = 100;

// Counts the records of a JSON list of task rows without building them:
// only their number counts, and a node runs many. The text must be a list
// (or null) whose entries are objects (or null); anything else fails.
class RecordCounter : public nlohmann::json_sax<nlohmann::json> {
 public:
  size_t records = 0;

  bool null() override { return Entry(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) return false;
    if (depth_ == 1) ++records;
    ++depth_;
    return true;
  }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override {
    if (depth_ == 1) return false;
    ++depth_;
    return true;
  }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A null list is an empty one; a null entry counts as a record.
  bool Entry() {
    if (depth_ == 1) ++records;
    return true;
  }
  // Scalars belong inside records only.
  bool Value() const { return depth_ > 1; }

  int depth_ = 0;
};

Result<size_t> CountRecords(const std::string& text) {
  RecordCounter counter;
  if (!nlohmann::json::sax_parse(text, &counter)) {
    return std::unexpected(std::string("not a list of records"));
  }
  return counter.records;
}

}  // namespace

Result<int64_t> TasksNums::Score(const framework::PlacementState& state, const v1::Job& job,
                                 const v1::NodeResource& node) const {
  const std::string& name = node.ObjectMeta.Name;
  auto token = helper::AdminTokenFor(state.remote, node.Spec.IP);
  if (!token) {
    log::Error("Plugin {} score node failed for job={}, get admin tokens failed, {}", Name(),
               job.ObjectMeta.Name, token.error());
    return kUncounted;
  }
  auto data = state.remote.servers->Get(
      name, *token, "tasks",
      clientset::Conditions{{"host_ip", name}, {"state", "Running"}, {"sync", "true"}});
  if (!data || data->empty() || data->text == "null") {
    log::Error("Plugin {} score node failed for job={}, get tasks nums from database failed.",
               Name(), job.ObjectMeta.Name);
    return kUncounted;
  }
  auto tasks = [&]() -> Result<size_t> {
    auto text = clientset::JsonText(*data);
    if (!text) return ErrorOf(text);
    return CountRecords(*text);
  }();
  if (!tasks) {
    log::Error("Plugin {} score node failed for job={}, parse tasks to json failed.", Name(),
               job.ObjectMeta.Name);
    return kUncounted;
  }
  auto count = static_cast<int64_t>(*tasks);
  return count > kFreeTasks ? count - kFreeTasks : 0;
}

Result<framework::NodeScoreList> TasksNums::NormalizeScore(const framework::PlacementState&,
                                                           const v1::Job&,
                                                           framework::NodeScoreList scores) const {
  helper::DefaultNormalizeScore(100, true, scores);
  return scores;
}

}  // namespace quellith::scheduler::plugins

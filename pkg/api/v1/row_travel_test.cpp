// The build-time checks beside the rows: a column planted in a row passes
// when it has a JSON key (every sync then carries it), and stops the build
// when it is hidden from JSON (it would stay on the node that stores it); a
// key planted in a row stops the build where a program reads that row into
// a record of its own that lacks the key.
#include "pkg/api/v1/row_travel.h"

#include <optional>
#include <string>
#include <tuple>

#include "pkg/api/v1/account_rows.h"
#include "pkg/api/v1/rows.h"

namespace quellith::v1 {
namespace {

// The device row with one more column, as a developer would add it.
struct PlantedDevice : DBDeviceInfo {
  using Self = PlantedDevice;
  std::optional<std::string> Planted;
  static constexpr auto Fields() {
    return std::tuple_cat(DBDeviceInfo::Fields(),
                          std::tuple{QL_FIELD(Planted, "planted").Column("planted")});
  }
};

// The same column kept out of the JSON form.
struct HiddenPlantedDevice : DBDeviceInfo {
  using Self = HiddenPlantedDevice;
  std::optional<std::string> Planted;
  static constexpr auto Fields() {
    return std::tuple_cat(DBDeviceInfo::Fields(),
                          std::tuple{QL_FIELD(Planted, "planted").Column("planted").NoJson()});
  }
};

// A column block embedded in a row must travel as a whole.
struct Block {
  using Self = Block;
  std::string Zone;
  static constexpr auto Fields() { return std::tuple{QL_FIELD(Zone, "zone").Column("zone")}; }
};
struct HiddenBlockRow {
  using Self = HiddenBlockRow;
  uint64_t ID = 0;
  Block Where;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Where, "").NoJson().InlineColumns()};
  }
};

static_assert(EveryColumnTravels<PlantedDevice>());
static_assert(!EveryColumnTravels<HiddenPlantedDevice>());
static_assert(!EveryColumnTravels<HiddenBlockRow>());
// The stored rows, whose bookkeeping block is hidden or shown.
static_assert(EveryColumnTravels<DBDeviceInfo>() && EveryColumnTravels<DBTask>() &&
              EveryColumnTravels<DBNetworkingAction>() &&
              EveryColumnTravels<DBUser>() && EveryColumnTravels<DBToken>() &&
              EveryColumnTravels<DBSecret>() && EveryColumnTravels<DBAlertEmail>());

// A reader of the action row in its own form, as the networking daemon has
// one: the kind as a plain integer, the time as the text as read.
struct ActionReader {
  using Self = ActionReader;
  uint64_t ID = 0;
  std::optional<int> Action;
  std::optional<int64_t> Version;
  std::optional<std::string> Nodes;
  std::optional<std::string> CreatedTime;
  std::optional<std::string> CreatedBy;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id"),           QL_FIELD(Action, "action"),
                      QL_FIELD(Version, "version"), QL_FIELD(Nodes, "nodes"),
                      QL_FIELD(CreatedTime, "created_time"), QL_FIELD(CreatedBy, "created_by")};
  }
};

// The action row with one more key, as a developer would add it.
struct PlantedAction : DBNetworkingAction {
  using Self = PlantedAction;
  std::optional<std::string> Planted;
  static constexpr auto Fields() {
    return std::tuple_cat(DBNetworkingAction::Fields(),
                          std::tuple{QL_FIELD(Planted, "planted").Column("planted")});
  }
};

// A reader that keeps one of the keys out of its JSON form reads none of it.
struct DeafActionReader : ActionReader {
  using Self = DeafActionReader;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id"),           QL_FIELD(Action, "action"),
                      QL_FIELD(Version, "version"), QL_FIELD(Nodes, "nodes"),
                      QL_FIELD(CreatedTime, "created_time"),
                      QL_FIELD(CreatedBy, "created_by").NoJson()};
  }
};

// Keys of a block a row embeds at its own JSON level count as the row's.
struct ShownBlockRow {
  using Self = ShownBlockRow;
  uint64_t ID = 0;
  Block Where;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Where, "").InlineJson().InlineColumns()};
  }
};
struct FlatReader {
  using Self = FlatReader;
  uint64_t ID = 0;
  std::string Zone;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id"), QL_FIELD(Zone, "zone")};
  }
};
struct IdReader {
  using Self = IdReader;
  uint64_t ID = 0;
  static constexpr auto Fields() { return std::tuple{QL_FIELD(ID, "id")}; }
};

static_assert(ReadsEveryKeyOf<ActionReader, DBNetworkingAction>());
static_assert(!ReadsEveryKeyOf<ActionReader, PlantedAction>());
static_assert(!ReadsEveryKeyOf<DeafActionReader, DBNetworkingAction>());
static_assert(ReadsEveryKeyOf<FlatReader, ShownBlockRow>());
static_assert(ReadsEveryKeyOf<ShownBlockRow, FlatReader>());
static_assert(!ReadsEveryKeyOf<IdReader, ShownBlockRow>());
// A row whose block is hidden from JSON has no more keys than its id.
static_assert(ReadsEveryKeyOf<IdReader, HiddenBlockRow>());

}  // namespace
}  // namespace quellith::v1

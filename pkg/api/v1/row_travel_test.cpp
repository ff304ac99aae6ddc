// The build-time check beside the rows: a column planted in a row passes
// when it has a JSON key (every sync then carries it), and stops the build
// when it is hidden from JSON (it would stay on the node that stores it).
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
              EveryColumnTravels<DBUser>() && EveryColumnTravels<DBToken>() &&
              EveryColumnTravels<DBSecret>() && EveryColumnTravels<DBAlertEmail>());

}  // namespace
}  // namespace quellith::v1

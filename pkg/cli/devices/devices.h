// The devices commands of qlctl: list the accelerator devices the agents
// report as a table, describe one device. Each handler builds the client set
// of the home configuration (token checked by the server) before its
// request and returns its failure for the error exit.
#pragma once

#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/cli/flags/flags.h"
#include "pkg/cli/listing/listing.h"
#include "pkg/cli/output/list_flags.h"
#include "util/result/result.h"

namespace quellith::cli::devices {

using listing::Environment;

struct ListOptions {
  std::string config;
  std::string type;     // query key "type"
  std::string product;  // "product"
  std::string factory;  // "factory"
  std::string host_ip;  // "ip"
  output::ListFilters filters;
};

struct DescribeOptions {
  std::string config;
  std::string uuid;
  std::string format = output::kDefaultFormat;
};

// The flags of each leaf (without --config), bound to its options.
std::vector<Flag> InitListFlags(ListOptions& options);
std::vector<Flag> InitDescribeFlags(DescribeOptions& options);

// devices list: GET resources/devices with the non-empty filters and the
// label filters; "No resources found" for an empty list, else the table.
Outcome ListDevices(const ListOptions& options, const Environment& env = {});

// devices describe: without --uuid "exec device describe cli command failed,
// please input --uuid params or -h to help." before the configuration is
// read; else GET with uuid=<uuid>, "No resources found" when nothing matched,
// else the first device in --format (PrintOutputDetails).
Outcome DescribeDevice(const DescribeOptions& options, const Environment& env = {});

// The devices kind for the generic list and describe: its reply texts
// ("devices resources convert format failed." for data that is no object,
// "Error unmarshaling devices resources JSON to struct: <cause>" for an
// object that is no such reply) and its table, devices without a uuid left
// out: UUID, Type, Product, Factory, IP, Status, AGE, or with --output wide
// UUID, Type, Product, Factory, Mem(avai/cap), IP, Status, DriverVersion,
// Runtime/Verion, AGE, Reason; "Labels" last when label filters were given.
const listing::Kind<v1::Device>& DeviceKind();

}  // namespace quellith::cli::devices

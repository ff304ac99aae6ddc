#include "cmd/qlctl/app/tree.h"

namespace quellith::qlctl_app {

namespace {

namespace homeconfig = cli::homeconfig;

constexpr const char* kUserNameHelp = "home-config user name, which user will manager brimvale.";
constexpr const char* kPasswordHelp =
    "home-config user's password, which user will manager brimvale.";

Group JobsGroup(Options& options) {
  namespace jobs = cli::jobs;
  auto& list = options.jobs_list;
  auto& create = options.jobs_create;
  auto& remove = options.jobs_delete;
  auto& describe = options.jobs_describe;
  return {
      "jobs",
      {"job", "j"},
      "duzed-quellith manage jobs cli command.",
      {
          {"list",
           {"ls"},
           "duzed-quellith jobs list cli command, list jobs resources from share-quellith.",
           &list.config,
           jobs::InitListFlags(list),
           [&list] { return jobs::ListJobs(list); }},
          {"create",
           {"c"},
           "duzed-quellith jobs create cli command, create a jobs resources to share-quellith.",
           &create.config,
           jobs::InitCreateFlags(create),
           [&create] { return jobs::CreateJobs(create); }},
          {"delete",
           {"del"},
           "duzed-quellith jobs delete cli command, delete a jobs resources from share-quellith.",
           &remove.config,
           jobs::InitDeleteFlags(remove),
           [&remove] { return jobs::DeleteJobs(remove); }},
          {"describe",
           {"desc", "des"},
           "duzed-quellith jobs describe cli command, describe the details of a job.",
           &describe.config,
           jobs::InitDetailFlags(describe),
           [&describe] { return jobs::DescribeJob(describe); }},
      },
  };
}

Group DevicesGroup(Options& options) {
  namespace devices = cli::devices;
  auto& list = options.devices_list;
  auto& describe = options.devices_describe;
  return {
      "devices",
      {"device", "dev", "d"},
      "duzed-quellith manage devices cli command.",
      {
          {"list",
           {"ls"},
           "duzed-quellith devices list cli command, list devices resources from share-quellith.",
           &list.config,
           devices::InitListFlags(list),
           [&list] { return devices::ListDevices(list); }},
          {"describe",
           {"desc", "des"},
           "duzed-quellith device describe cli command, describe the details of a device.",
           &describe.config,
           devices::InitDescribeFlags(describe),
           [&describe] { return devices::DescribeDevice(describe); }},
      },
  };
}

Group NetworkingGroup(Options& options) {
  namespace networking = cli::networking;
  auto& list = options.networking_list;
  auto& add = options.networking_add;
  auto& remove = options.networking_delete;
  auto& apply = options.networking_apply;
  auto& describe = options.networking_describe;
  return {
      "networking",
      {"networkings", "net"},
      "duzed-quellith manage networking cli command.",
      {
          {"list",
           {"ls"},
           "duzed-quellith networking list cli command, list all nodes from a exist networking.",
           &list.config,
           networking::ListFlags(list),
           [&list] { return networking::ListNetworking(list); }},
          {"add",
           {},
           "duzed-quellith networking add cli command, add one node to a exist networking.",
           &add.config,
           networking::AddFlags(add),
           [&add] { return networking::AddNodes(add); }},
          {"delete",
           {"del"},
           "duzed-quellith networking delete cli command, delete one node from a exist "
           "networking.",
           &remove.config,
           networking::DeleteFlags(remove),
           [&remove] { return networking::DeleteNodes(remove); }},
          {"apply",
           {},
           "duzed-quellith networking apply cli command, apply command can add/delete multiple "
           "nodes from a yaml file at a exist networking.",
           &apply.config,
           networking::ApplyFlags(apply),
           [&apply] { return networking::ApplyNodes(apply); }},
          {"describe",
           {"desc", "des"},
           "duzed-quellith networking describe cli command, describe the details of the "
           "networking.",
           &describe.config,
           networking::DescribeFlags(describe),
           [&describe] { return networking::DescribeNetworking(describe); }},
      },
  };
}

Group NodesGroup(Options& options) {
  namespace nodes = cli::nodes;
  auto& list = options.nodes_list;
  auto& describe = options.nodes_describe;
  auto& action = options.nodes_labels_taints;
  return {
      "nodes",
      {"node", "n"},
      "duzed-quellith manage nodes resources cli command.",
      {
          {"list",
           {"ls"},
           "duzed-quellith nodes list cli command, list nodes resources from share-quellith.",
           &list.config,
           nodes::InitListFlags(list),
           [&list] { return nodes::ListNodes(list); }},
          {"describe",
           {"desc", "des"},
           "duzed-quellith node describe cli command, describe the details of a node.",
           &describe.config,
           nodes::InitDescribeFlags(describe),
           [&describe] { return nodes::DescribeNode(describe); }},
          {"labels",
           {"label", "lbs"},
           "duzed-quellith node labels cli command, add or delete labels for a node.",
           &action.config,
           nodes::InitlabelsTaintsFlags(action),
           [&action] { return nodes::LabelsTaintsActionForNode(action, "labels"); }},
          {"taints",
           {"taint", "t"},
           "duzed-quellith node taints cli command, add or delete taints for a node.",
           &action.config,
           nodes::InitlabelsTaintsFlags(action),
           [&action] { return nodes::LabelsTaintsActionForNode(action, "taints"); }},
      },
  };
}

Group TasksGroup(Options& options) {
  namespace tasks = cli::tasks;
  auto& list = options.tasks_list;
  auto& describe = options.tasks_describe;
  return {
      "tasks",
      {"task", "t"},
      "duzed-quellith manage tasks cli command.",
      {
          {"list",
           {"ls"},
           "duzed-quellith tasks list cli command, list tasks resources from share-quellith.",
           &list.config,
           tasks::InitListFlags(list),
           [&list] { return tasks::ListTasks(list); }},
          {"describe",
           {"desc", "des"},
           "duzed-quellith task describe cli command, describe the details of a task.",
           &describe.config,
           tasks::InitDescribeFlags(describe),
           [&describe] { return tasks::DescribeTask(describe); }},
      },
  };
}

Group ConfigGroup(Options& options) {
  auto& home = options.home_config;
  auto& download = options.download;
  const std::vector<cli::Flag> home_flags = {
      {"ip", 'i', "home-config server's ip, which is a networking's node too.", &home.ip},
      {"user-name", 'u', kUserNameHelp, &home.user_name},
      {"password", 'p', kPasswordHelp, &home.password},
      {"token-expired-time", 'e',
       "home-config user's token expired time, token is the user\u2019s credential for accessing "
       "the brimvale system.",
       &home.token_expired_time},
  };
  return {
      "config",
      {"cfg", "c"},
      "duzed-quellith manage default home-config cli command.",
      {
          {"generate",
           {"gen", "g"},
           "duzed-quellith generate home config cli command, generate config in local node's "
           "home-path.",
           nullptr,
           home_flags,
           [&home] { return homeconfig::HomeConfigHandler(home, "generate"); }},
          {"update",
           {"up", "u"},
           "duzed-quellith update home config cli command, update config for local node's "
           "home-path.",
           nullptr,
           home_flags,
           [&home] { return homeconfig::HomeConfigHandler(home, "update"); }},
          {"download",
           {"down", "load", "dl"},
           "duzed-quellith download home config cli command, download config from apiserver for "
           "local node's home-path.",
           nullptr,
           {
               {"ip", 'i',
                "home-config server's ip, which node's token of networking you want download.",
                &download.ip},
               {"user-name", 'u', kUserNameHelp, &download.user_name},
               {"password", 'p', kPasswordHelp, &download.password},
           },
           [&download] { return homeconfig::DownloadConfigHandler(download); }},
      },
  };
}

}  // namespace

std::vector<Group> CommandTree(Options& options) {
  // The groups of the other commands join here, each with its handlers.
  return {DevicesGroup(options), JobsGroup(options),  NetworkingGroup(options),
          NodesGroup(options),   TasksGroup(options), ConfigGroup(options)};
}

}  // namespace quellith::qlctl_app

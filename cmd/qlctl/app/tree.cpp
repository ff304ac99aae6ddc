#include "cmd/qlctl/app/tree.h"

namespace quellith::qlctl_app {

namespace {

namespace homeconfig = cli::homeconfig;

// Every group's list and describe leaves have the same names and aliases.
Leaf ListLeaf(std::string help, std::string* config, std::vector<cli::Flag> flags,
              std::function<Outcome()> run) {
  return {"list", {"ls"}, std::move(help), config, std::move(flags), std::move(run)};
}

Leaf DescribeLeaf(std::string help, std::string* config, std::vector<cli::Flag> flags,
                  std::function<Outcome()> run) {
  return {"describe", {"desc", "des"}, std::move(help), config, std::move(flags), std::move(run)};
}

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
          ListLeaf("duzed-quellith jobs list cli command, list jobs resources from share-quellith.",
                   &list.config, jobs::InitListFlags(list),
                   [&list] { return jobs::ListJobs(list); }),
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
          DescribeLeaf("duzed-quellith jobs describe cli command, describe the details of a job.",
                       &describe.config, jobs::InitDetailFlags(describe),
                       [&describe] { return jobs::DescribeJob(describe); }),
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
          ListLeaf("duzed-quellith devices list cli command, list devices resources from "
                   "share-quellith.",
                   &list.config, devices::InitListFlags(list),
                   [&list] { return devices::ListDevices(list); }),
          DescribeLeaf(
              "duzed-quellith device describe cli command, describe the details of a device.",
              &describe.config, devices::InitDescribeFlags(describe),
              [&describe] { return devices::DescribeDevice(describe); }),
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
          ListLeaf(
              "duzed-quellith networking list cli command, list all nodes from a exist networking.",
              &list.config, networking::ListFlags(list),
              [&list] { return networking::ListNetworking(list); }),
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
          DescribeLeaf(
              "duzed-quellith networking describe cli command, describe the details of the "
              "networking.",
              &describe.config, networking::DescribeFlags(describe),
              [&describe] { return networking::DescribeNetworking(describe); }),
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
          ListLeaf(
              "duzed-quellith nodes list cli command, list nodes resources from share-quellith.",
              &list.config, nodes::InitListFlags(list), [&list] { return nodes::ListNodes(list); }),
          DescribeLeaf("duzed-quellith node describe cli command, describe the details of a node.",
                       &describe.config, nodes::InitDescribeFlags(describe),
                       [&describe] { return nodes::DescribeNode(describe); }),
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
          ListLeaf(
              "duzed-quellith tasks list cli command, list tasks resources from share-quellith.",
              &list.config, tasks::InitListFlags(list), [&list] { return tasks::ListTasks(list); }),
          DescribeLeaf("duzed-quellith task describe cli command, describe the details of a task.",
                       &describe.config, tasks::InitDescribeFlags(describe),
                       [&describe] { return tasks::DescribeTask(describe); }),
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

Group SecretsGroup(Options& options) {
  namespace secrets = cli::oauth::secrets;
  auto& create = options.secrets_create;
  return {
      "secrets",
      {"sc", "s"},
      "duzed-quellith manage secrets cli command.",
      {
          {"create",
           {"c"},
           "duzed-quellith secrets create cli command, create secrets resources from "
           "share-quellith.",
           &create.config,
           secrets::CreateFlags(create),
           [&create] { return secrets::CreateSecret(create); }},
      },
  };
}

Group TokensGroup(Options& options) {
  namespace tokens = cli::oauth::tokens;
  auto& list = options.tokens_list;
  auto& describe = options.tokens_describe;
  auto& create = options.tokens_create;
  auto& remove = options.tokens_delete;
  return {
      "tokens",
      {"token", "to"},
      "duzed-quellith manage tokens cli command.",
      {
          ListLeaf(
              "duzed-quellith tokens list cli command, list tokens resources from share-quellith.",
              &list.config, tokens::ListFlags(list), [&list] { return tokens::ListTokens(list); }),
          DescribeLeaf(
              "duzed-quellith tokens describe cli command, describe the tokens details of a user.",
              &describe.config, tokens::DescribeFlags(describe),
              [&describe] { return tokens::DescribeToken(describe); }),
          {"create",
           {"c"},
           "duzed-quellith tokens create cli command, create a tokens for user to share-quellith.",
           &create.config,
           tokens::CreateFlags(create),
           [&create] { return tokens::CreateOrUpdateToken(create, "create"); }},
          {"update",
           {"u"},
           "duzed-quellith tokens update cli command, update a tokens for a user to "
           "share-quellith.",
           &create.config,
           tokens::CreateFlags(create),
           [&create] { return tokens::CreateOrUpdateToken(create, "update"); }},
          {"delete",
           {"del", "d"},
           "duzed-quellith tokens delete cli command, delete a tokens for a user from "
           "share-quellith.",
           &remove.config,
           tokens::DeleteFlags(remove),
           [&remove] { return tokens::DeleteTokens(remove); }},
      },
  };
}

Group UsersGroup(Options& options) {
  namespace users = cli::oauth::users;
  auto& list = options.users_list;
  auto& create = options.users_create;
  auto& remove = options.users_delete;
  return {
      "users",
      {"user", "u"},
      "duzed-quellith manage users cli command.",
      {
          ListLeaf(
              "duzed-quellith users list cli command, list users resources from share-quellith.",
              &list.config, {}, [&list] { return users::ListUsers(list); }),
          {"create",
           {"c"},
           "duzed-quellith users create cli command, create a user to share-quellith.",
           &create.config,
           users::CreateFlags(create),
           [&create] { return users::CreateOrUpdateUser(create, "create"); }},
          {"update",
           {"u"},
           "duzed-quellith users update cli command, update a user's password info to "
           "share-quellith.",
           &create.config,
           users::CreateFlags(create),
           [&create] { return users::CreateOrUpdateUser(create, "update"); }},
          {"delete",
           {"del", "d"},
           "duzed-quellith users delete cli command, delete a user info from share-quellith.",
           &remove.config,
           users::DeleteFlags(remove),
           [&remove] { return users::DeleteUsers(remove); }},
      },
  };
}

Group ServicesGroup(Options& options) {
  namespace services = cli::servicescli;
  auto& flags = options.services;
  auto leaf = [&flags](std::string name, std::string alias, std::string help) {
    return Leaf{name,
                {std::move(alias)},
                std::move(help),
                nullptr,
                services::ServiceFlags(flags),
                [&flags, name] { return services::ManageServicesCli(name, flags); }};
  };
  return {
      "services",
      {"service", "svc"},
      "duzed-quellith init and manage service cli command.",
      {
          leaf("open", "o",
               "duzed-quellith services open cli command, it will auto get local ip and write to "
               "config, then restart all services."),
          leaf("close", "c",
               "duzed-quellith services close cli command, it will close and disabled all "
               "services."),
          leaf("reset", "r",
               "duzed-quellith services reset cli command, it will clear all data from db, and "
               "reset local ip info to config, then restart all services."),
      },
  };
}

Group EmailsGroup(Options& options) {
  namespace emails = cli::emails;
  auto& list = options.emails_list;
  auto& create = options.emails_create;
  auto& remove = options.emails_delete;
  return {
      "emails",
      {"email", "e"},
      "duzed-quellith manage alert eamil cli command.",
      {
          ListLeaf("duzed-quellith alert eamil list cli command, list alert email resources from "
                   "share-quellith.",
                   &list.config, {}, [&list] { return emails::ListAlertEmails(list); }),
          {"create",
           {"create", "c"},
           "duzed-quellith alert eamil create cli command, create alert email resources from "
           "share-quellith.",
           &create.config,
           emails::CreateFlags(create),
           [&create] { return emails::CreateOrUpdateAlertEmails(create, "create"); }},
          {"update",
           {"update", "u"},
           "duzed-quellith alert eamil update cli command, update alert email resources from "
           "share-quellith.",
           &create.config,
           emails::CreateFlags(create),
           [&create] { return emails::CreateOrUpdateAlertEmails(create, "update"); }},
          {"delete",
           {"del", "d"},
           "duzed-quellith alert eamil delete cli command, delete alert email resources from "
           "share-quellith.",
           &remove.config,
           {},
           [&remove] { return emails::DeleteAlertEmails(remove); }},
      },
  };
}

Group UtilizationGroup(Options& options) {
  namespace utilizations = cli::utilizations;
  auto& list = options.utilization_list;
  auto& top = options.utilization_top;
  return {
      "utilization",
      {"util", "ut"},
      "duzed-quellith manage resources utilization cli command.",
      {
          ListLeaf("duzed-quellith resources utilization list cli command.", nullptr,
                   utilizations::ListFlags(list),
                   [&list] { return utilizations::ListNodeDevicesUtilization(list); }),
          {"top",
           {"top", "t"},
           "duzed-quellith resources utilization top cli command.",
           nullptr,
           utilizations::TopFlags(top),
           [&top] { return utilizations::TopNodeUtilization(top); }},
      },
  };
}

}  // namespace

std::vector<Group> CommandTree(Options& options) {
  // The groups of the other commands join here, each with its handlers.
  return {DevicesGroup(options), JobsGroup(options),     NetworkingGroup(options), NodesGroup(options),
          TasksGroup(options),   SecretsGroup(options),  TokensGroup(options),     UsersGroup(options),
          ConfigGroup(options),  ServicesGroup(options), EmailsGroup(options),     UtilizationGroup(options)};
}

}  // namespace quellith::qlctl_app

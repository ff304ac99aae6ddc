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
  return {JobsGroup(options), ConfigGroup(options)};
}

}  // namespace quellith::qlctl_app

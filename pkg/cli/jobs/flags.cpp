#include "pkg/cli/jobs/jobs.h"

namespace quellith::cli::jobs {

std::vector<Flag> InitCreateFlags(CreateOptions& o) {
  return {
      {"file-path", 'f',
       "the file path which include job info will been created, file format is yaml.",
       &o.file_path},
      {"name", 'n', "job name which can been created", &o.name},
      {"cpu", 'u', "create job which cpu can been used.", &o.cpu},
      {"mem", 'm', "create job which memory can been used.", &o.mem},
      {"device-type", 't', "device type info which job can been used, eg: gpu,npu,tpu etc.",
       &o.device_type},
      {"device-factory", 'k', "device factory info which job can been used, eg: amd, nvidia etc.",
       &o.device_factory},
      {"device-core", 'r', "device core info which job can been used.", &o.device_core},
      {"device-mem", 'e', "device memory info which job can been used.", &o.device_mem},
      {"conditions", 'd',
       "job schedule restrictions conditions, multiple conditions input format like: "
       "--conditions=\"k1=v1,k2=v2\".",
       &o.conditions},
      {"tolerations", 'o',
       "job tolerations node's taint, multiple conditions input format like: "
       "--tolerations=\"k1=v1,k2=v2\".",
       &o.tolerations},
      {"affinity", 'a',
       "job schedule affinity, include node's affinity and job's affinity, multiple conditions "
       "input format like: --affinity=\"k1=v1,k2=v2\".",
       &o.affinity},
      {"model-name", 'l', "job schedule according model name, which node had been deployed models.",
       &o.model_name},
  };
}

std::vector<Flag> InitDeleteFlags(DeleteOptions& o) {
  return {{"names", 'n',
           "jobs name which cli will been deleted, multiple-jobs names input format: "
           "--names=\"n1,n2\".",
           &o.names}};
}

std::vector<Flag> InitDetailFlags(DescribeOptions& o) {
  return {
      {"name", 'n', "job's name which will been described the details.", &o.name},
      output::FormatFlag(o.format,
                         "job output format of details, you can select yaml or json format."),
  };
}

std::vector<Flag> InitListFlags(ListOptions& o) {
  std::vector<Flag> flags = {
      {"name", 'n', "list jobs resources by name.", &o.name},
      {"status", 's', "list jobs resources by status.", &o.status},
      output::OutputFlag(o.filters, "list more infos of jobs resources, you can use -owide."),
  };
  for (auto& flag : output::LabelFlags(o.filters, "jobs")) flags.push_back(std::move(flag));
  return flags;
}

}  // namespace quellith::cli::jobs

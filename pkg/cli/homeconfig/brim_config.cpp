#include "pkg/cli/homeconfig/brim_config.h"

#include "pkg/api/v1/yaml_codec.h"

QL_YAML_INSTANTIATE(quellith::cli::homeconfig::BrimConfig);

namespace quellith::cli::homeconfig {

Result<std::string> EncodeBrimConfig(const BrimConfig& config) { return v1::ToYaml(config); }

Result<BrimConfig> DecodeBrimConfig(std::string_view text) {
  return v1::FromYaml<BrimConfig>(text);
}

}  // namespace quellith::cli::homeconfig

// Reading the YAML files of the commands that take records from files (job
// files, networking apply files, alert e-mail files).
#pragma once

#include <string>
#include <vector>

#include "pkg/api/v1/json.h"
#include "util/result/result.h"

namespace quellith::cli::output {

// The bytes of the YAML file at `path`, or of each YAML file directly
// inside the directory at `path` in the order of their names (a directory
// without YAML files gives none). A YAML file's name ends exactly in ".yaml"
// or ".yml", lower case; sub-directories are not entered. Failures (several
// end with a newline of their own):
//   "Path <path> does not exist.\n"
//   "Error accessing path <path>: <cause>\n"
//   "File format error, must input .yaml or .yml file."   (a file given by name)
//   "Failed to read directory: <cause>\n"
//   "Failed to read file <path>: <cause>\n"               (the first failed read ends the load)
Result<std::vector<std::string>> LoadYamlData(const std::string& path);

// One YAML file LoadYamlFiles read: the path it was read at (the directory
// joined with the file's name) and its bytes.
struct YamlFile {
  std::string path;
  std::string bytes;
};

// LoadYamlData with each file's path kept beside its bytes, so that a
// command reading several files can name the one it could not decode.
Result<std::vector<YamlFile>> LoadYamlFiles(const std::string& path);

// Whether `path` names something other than a directory; fails as
// LoadYamlData for a path that does not exist or cannot be looked up.
Result<bool> IsFilePath(const std::string& path);
Result<std::string> LoadYamlFromFile(const std::string& path);
Result<std::vector<YamlFile>> LoadYamlFromDir(const std::string& path);

// One record from a YAML document through its JSON form
// (v1::FromYamlDocument): the first document only, keys as in JSON, unknown
// keys ignored.
template <class T>
Result<T> ReadYamlRecord(const std::string& document) {
  return v1::FromYamlDocument<T>(document);
}

}  // namespace quellith::cli::output

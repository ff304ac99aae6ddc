#include "cmd/apiserver/app/options.h"

#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace quellith::apiserver_app {
namespace {

Options Parse(std::vector<std::string> args) {
  Options options;
  CLI::App app{"test", "duzed-quellith-apiserver"};
  AddFlags(app, options);
  std::reverse(args.begin(), args.end());
  app.parse(args);
  return options;
}

TEST(Options, LongAndShortFormsAndVerbosity) {
  const Options long_form = Parse({"--ip", "10.0.0.5", "--port", "8000", "--config", "/etc/a.yaml",
                                   "--new-networking", "--v", "5"});
  EXPECT_EQ(long_form.ip, "10.0.0.5");
  EXPECT_EQ(long_form.port, 8000);
  EXPECT_EQ(long_form.config, "/etc/a.yaml");
  EXPECT_TRUE(long_form.new_networking);
  EXPECT_EQ(long_form.log.verbosity, 5);

  const Options short_form =
      Parse({"-i", "x", "-p", "8001", "-c", "b.yaml", "-n", "-v", "3", "extra", "args"});
  EXPECT_EQ(short_form.ip, "x");
  EXPECT_EQ(short_form.port, 8001);
  EXPECT_EQ(short_form.config, "b.yaml");
  EXPECT_TRUE(short_form.new_networking);
  EXPECT_EQ(short_form.log.verbosity, 3);

  const Options defaults = Parse({});
  EXPECT_EQ(defaults.port, 0);
  EXPECT_EQ(defaults.config, "");
  EXPECT_FALSE(defaults.new_networking);

  EXPECT_FALSE(Parse({"--new-networking=false"}).new_networking);
  EXPECT_EQ(Parse({"-p", "1", "--port=2"}).port, 2);  // the last value wins
}

TEST(Options, OneLetterFormsTakeAValueAfterEquals) {
  Options options;
  CLI::App app{"test", "duzed-quellith-apiserver"};
  AddFlags(app, options);
  std::vector<std::string> args = ExpandShortAssignments(
      app, {"-v=5", "-p=8000", "-c=/etc/a=b.yaml", "-n=true", "-i=x", "-x=1", "--", "-v=7"});
  EXPECT_EQ(args,
            (std::vector<std::string>{"--v=5", "--port=8000", "--config=/etc/a=b.yaml",
                                      "--new-networking=true", "--ip=x", "-x=1", "--", "-v=7"}));
  args.erase(args.begin() + 5, args.end());
  std::reverse(args.begin(), args.end());
  app.parse(args);
  EXPECT_EQ(options.log.verbosity, 5);
  EXPECT_EQ(options.port, 8000);
  EXPECT_EQ(options.config, "/etc/a=b.yaml");
  EXPECT_TRUE(options.new_networking);
  EXPECT_EQ(options.ip, "x");
}

TEST(Options, BadValuesAreParseErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port", "abc"}, {"--unknown"}, {"-x"}, {"--config"}, {"-p", "70000"},
           {"--port=-1"}, {"-p", "65536"}}) {
    EXPECT_THROW(Parse(args), CLI::ParseError) << args[0];
  }
}

}  // namespace
}  // namespace quellith::apiserver_app

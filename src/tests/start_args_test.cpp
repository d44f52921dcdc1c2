// The command line at start-up: the window ignores what a launcher passes, the server reads
// its port and refuses anything else.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "voluk/lib.hpp"

namespace voluk {
namespace {

TEST(StartOptions, TheWindowStartsWhateverTheArguments) {
  const std::vector<std::vector<const char*>> cases = {
      {}, {"somefile.abf"}, {"/tmp/a file.abf", "%U"}, {"--port", "80"}, {"--unknown"}};
  for (const auto& args : cases) {
    const auto options = start_options(Transport::Window, args);
    ASSERT_TRUE(options.has_value()) << args.size() << " arguments: " << options.error();
    EXPECT_FALSE(options->has_value()) << "the window serves no HTTP";
  }
}

TEST(StartOptions, TheServerReadsItsPortAndRefusesTheRest) {
  const std::vector<const char*> port = {"--port", "8123"};
  const auto options = start_options(Transport::Http, port);
  ASSERT_TRUE(options.has_value() && options->has_value());
  EXPECT_EQ((*options)->port, 8123);

  const std::vector<const char*> file = {"somefile.abf"};
  const auto refused = start_options(Transport::Http, file);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "unknown argument somefile.abf");
}

// The command line as the programs read it: what ends the run, with which status and which
// text on which stream, and what lets it go on.
TEST(CommandLine, HelpAndRefusalsEndTheRunWithTheirUsage) {
  const std::string usage = std::string(server_usage) + "\n";
  struct Case {
    Transport transport;
    std::vector<const char*> args;
    std::optional<int> status;  // nothing: the run goes on
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {Transport::Http, {"--help"}, 0, usage, ""},
      {Transport::Http, {"--port", "8123", "--help"}, 0, usage, ""},
      {Transport::Http, {"--port", "x", "--help"}, 0, usage, ""},
      {Transport::Http, {"--help", "--bogus"}, 0, usage, ""},
      {Transport::Http, {"--bogus", "--help"}, 2, "", "unknown argument --bogus\n" + usage},
      {Transport::Http, {"-h"}, 2, "", "unknown argument -h\n" + usage},
      {Transport::Http, {"--port", "--help"}, 2, "", "invalid port --help\n" + usage},
      {Transport::Http, {"--port"}, 2, "", "--port needs a number\n" + usage},
      {Transport::Http, {"--port", "8123"}, std::nullopt, "", ""},
      {Transport::Http, {}, std::nullopt, "", ""},
      {Transport::Window, {"--help"}, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* a : c.args) line += std::string(" ") + a;
    SCOPED_TRACE((c.transport == Transport::Http ? "voluk-server" : "voluk") + line);
    std::ostringstream out;
    std::ostringstream err;
    const auto read = read_command_line(c.transport, c.args, out, err);
    if (c.status) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().status, *c.status);
    } else {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->has_value(), c.transport == Transport::Http);
    }
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace voluk

// The command line at start-up: the window ignores what a launcher passes, the server reads
// its port and refuses anything else.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace voluk

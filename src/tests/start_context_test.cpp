// The application context built on its own thread: what start-up learns when the building fails.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "config/app_config.hpp"
#include "voluk/lib.hpp"

namespace voluk {
namespace {

TEST(ContextOnThread, AFailureComesBackAsOneLineWithItsCause) {
  const std::string head = "the generated application context failed during its creation: ";
  struct Case {
    const char* what;
    ContextMaker make;
    std::string error;
  };
  const Case cases[] = {
      {"its own error",
       [] {
         return std::expected<config::AppContext, config::ContextError>(
             std::unexpected(config::ContextError::BadVersion));
       },
       head + "the version is not a semantic version"},
      {"an exception",
       []() -> std::expected<config::AppContext, config::ContextError> {
         throw std::runtime_error("asset table too short");
       },
       head + "asset table too short"},
      {"an exception over two lines",
       []() -> std::expected<config::AppContext, config::ContextError> {
         throw std::length_error("first\nsecond");
       },
       head + "first second"},
      {"not a std::exception",
       []() -> std::expected<config::AppContext, config::ContextError> { throw 7; },
       head + "an exception that is not a std::exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto context = create_context_on_thread(c.make);
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error(), c.error);
  }
}

TEST(ContextOnThread, TheBuiltContextIsHandedBack) {
  const auto context = create_context_on_thread(
      [] { return config::create_app_context(config::embedded_asset_record()); });
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->config.identifier, config::identifier);
}

}  // namespace
}  // namespace voluk

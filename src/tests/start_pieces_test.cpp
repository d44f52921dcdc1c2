// Charts answered in batches reach the page with the bytes of the whole text: through the
// shell's join (the window's transport) and over HTTP from the real voluk-server (chunked).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "norvane/testing/widen_kept_value.hpp"
#include "sweeps_file.hpp"
#include "testing/server_process.hpp"
#include "voluk/commands.hpp"
#include "voluk/lib.hpp"

// After Eigen: <resolv.h>, which httplib.h includes, defines a macro _res that Eigen uses as
// a name.
#include <httplib.h>

namespace voluk {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const Json zoom_args = {
    {"zoomInfo", {{"zoom", {{"start", 5}, {"end", 95}}}, {"in_percentage", true}}}};

class Batches : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("voluk-batches-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    recording_ = voluk::testing::write_sweeps_file("voluk-batches");
    ASSERT_FALSE(recording_.empty());
    // The whole texts, written in process at once.
    AppState state;
    const std::string expr = "ds<" + recording_.string() + ">";
    const auto eval_text = respond_eval(eval(state, expr));
    ASSERT_TRUE(eval_text);
    const auto zoom_text =
        respond_options(zoom_options(norvane::widen_kept_value(*state.current), {{5, 95}, true}));
    ASSERT_TRUE(zoom_text);
    calls_ = {{"eval", Json{{"expr", expr}}, eval_text->first},
              {"react_to_zoom", zoom_args, zoom_text->first},
              {"restore_zoom", Json::object(), respond_options(restore_zoom(state))->first}};
  }
  void TearDown() override {
    fs::remove(recording_);
    fs::remove_all(home_);
  }

  struct Call {
    std::string command;
    Json args;
    std::string whole;
  };
  fs::path home_;
  fs::path recording_;
  std::vector<Call> calls_;
};

TEST_F(Batches, JoinedByTheShell) {
  ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
  auto context = config::create_app_context(config::embedded_asset_record());
  ASSERT_TRUE(context.has_value());
  auto app = make_builder().build(std::move(*context));
  ASSERT_TRUE(app.has_value());
  ASSERT_TRUE((*app)->run_setup().has_value());
  for (const auto& call : calls_) {
    auto answer = (*app)->call(shell::Request{call.command, call.args});
    ASSERT_TRUE(answer.has_value()) << call.command << ": " << answer.error();
    EXPECT_TRUE(answer->more) << call.command << " answered whole";
    EXPECT_EQ(std::move(*answer).joined(), call.whole) << call.command;
    answer->delivery.delivered();
  }
}

TEST_F(Batches, SentOverHttp) {
  std::string error;
  auto server =
      voluk::testing::ServerProcess::start(VOLUK_SERVER_BINARY, home_ / "server", 120s, error);
  ASSERT_NE(server, nullptr) << error;
  httplib::Client client("127.0.0.1", server->port);
  client.set_read_timeout(300);
  const httplib::Headers headers = {{"X-Voluk-Token", server->token},
                                    {"Host", "127.0.0.1:" + std::to_string(server->port)}};
  for (const auto& call : calls_) {
    auto res = client.Post(("/ipc/" + call.command).c_str(), headers, call.args.dump(),
                           "application/json");
    ASSERT_TRUE(res) << call.command << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << call.command;
    EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked") << call.command;
    EXPECT_TRUE(res->body == call.whole)
        << call.command << ": " << res->body.size() << " bytes, " << call.whole.size() << " whole";
  }
}

}  // namespace
}  // namespace voluk

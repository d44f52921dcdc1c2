#include "shell/window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_support.hpp"

namespace shell {
namespace {

// The page's script drives the bridge and reports what it saw in the document title.
const char* const page_script = R"(
const post = (command, body) =>
  fetch('/ipc/' + command, {method: 'POST', headers: {'Content-Type': 'application/json'},
                            body: JSON.stringify(body)})
    .then(async (r) => [r.status, await r.json()]);
const seen = {};
seen.echo = await post('echo', {expr: 'ds<a.abf>'});
seen.refused = await post('plugin:fs|remove', {});
seen.unknown = await post('evaluate', {});
const slow = post('slow', {});
document.title = 'waiting';
seen.slow = await slow;
location.href = 'file:///etc/hostname';
await new Promise((resolve) => setTimeout(resolve, 300));
seen.location = location.href;
document.title = 'done:' + JSON.stringify(seen);
)";

TEST(Window, ServesThePageAndCarriesTheBridgeWithoutBlocking) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    GTEST_SKIP() << "no display: run under xvfb-run";
  }
  test::AssetTable table{{
      {"index.html",
       "<!doctype html><html><head><script type=\"module\" src=\"./app.js\"></script>"
       "</head><body>test page</body></html>"},
      {"app.js", page_script},
  }};
  std::atomic<bool> gtk_thread_free{false};
  std::atomic<bool> setup_done{false};
  Builder builder;
  builder.setup([&](App&) -> std::expected<void, std::string> {
    setup_done = true;
    return {};
  });
  builder.invoke_handler(
      [&](App&, std::string_view name, const Json& args) -> std::optional<Answer> {
        if (name == "echo") return Reply(Json{{"setup", setup_done.load()}, {"args", args}});
        if (name == "slow") {
          // Answers only once the GTK thread has shown the page's next title: a window that
          // waited for this command would never get there.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!gtk_thread_free && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          return Reply(Json(gtk_thread_free.load()));
        }
        return std::nullopt;
      });
  auto app = test::build(builder, table.span());

  std::string report;
  WindowOptions options;
  options.timeout_seconds = 60;
  options.on_title = [&](std::string_view title) {
    if (title == "waiting") gtk_thread_free = true;
    if (!title.starts_with("done:")) return false;
    report = std::string(title.substr(5));
    return true;
  };
  const auto ran = run_window(*app, options);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  const Json seen = Json::parse(report);
  EXPECT_EQ(seen["echo"], Json::parse(R"([200, {"setup": true, "args": {"expr": "ds<a.abf>"}}])"));
  EXPECT_EQ(seen["refused"], Json::parse(R"([400, "plugin:fs|remove not allowed"])"));
  EXPECT_EQ(seen["unknown"], Json::parse(R"([400, "command evaluate not found"])"));
  EXPECT_EQ(seen["slow"], Json::parse("[200, true]"));
  EXPECT_EQ(seen["location"], "voluk://localhost/");
}

}  // namespace
}  // namespace shell

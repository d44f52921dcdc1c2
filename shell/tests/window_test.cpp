// Tests of the desktop window under a virtual display.
#include "shell/window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins.hpp"
#include "test_support.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The page's script sends bodies of the most a request may hold, and one byte more.
static_assert(max_bridge_body == std::size_t{1} << 20);

// The page's script drives the bridge and reports what it saw in the document title.
const char* const page_script = R"(
const post = (command, body) =>
  fetch('/ipc/' + command, {method: 'POST', headers: {'Content-Type': 'application/json'},
                            body: JSON.stringify(body)})
    .then(async (r) => [r.status, await r.json()]);
const seen = {};
seen.echo = await post('echo', {expr: 'ds<a.abf>'});
seen.batches = await post('batches', {});
seen.refused = await post('plugin:fs|remove', {});
seen.unknown = await post('evaluate', {});
const raw = (path, body) =>
  fetch(path, {method: 'POST', body}).then(async (r) => [r.status, await r.json()]);
seen.bytes = await raw('/ipc/ev%FFal', '[1]');
seen.deep = await raw('/ipc/echo', '['.repeat(70000) + ']'.repeat(70000));
const sized = (bytes) =>
  fetch('/ipc/evaluate', {method: 'POST', body: '{"a":"' + 'x'.repeat(bytes - 8) + '"}'})
    .then(async (r) => [r.status, await r.text()]);
seen.atLimit = await sized(1 << 20);
seen.overLimit = await sized((1 << 20) + 1);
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
  std::atomic<int> delivered{0};
  std::atomic<int> lost{0};
  Builder builder;
  builder.setup([&](App&) -> std::expected<void, std::string> {
    setup_done = true;
    return {};
  });
  builder.invoke_handler([&](App&, std::string_view name,
                             const Json& args) -> std::optional<Answer> {
    if (name == "echo") return json_answer(Json{{"setup", setup_done.load()}, {"args", args}});
    if (name == "batches") {
      // Joined before it is handed over; handed over, the page has it whole.
      auto left = std::make_shared<int>(2);
      return AnswerText{
          "[1",
          [left]() -> std::vector<std::string> {
            if (*left == 0) return {};
            return {--*left ? ",2" : "]"};
          },
          support::Delivery([&](bool whole) noexcept { (whole ? delivered : lost).fetch_add(1); })};
    }
    if (name == "slow") {
      // Answers only once the GTK thread has shown the page's next title: a window that
      // waited for this command would never get there.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!gtk_thread_free && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return json_answer(Json(gtk_thread_free.load()));
    }
    return std::nullopt;
  });
  auto app = test::build(builder, table.span());

  std::string report;
  WindowOptions options;
  options.timeout_seconds = 60;
  std::string window_title;
  int width = 0, height = 0;
  options.on_title = [&](std::string_view title) {
    if (title == "waiting") gtk_thread_free = true;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (!gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
      window_title = gtk_window_get_title(GTK_WINDOW(w->data));
      gtk_window_get_size(GTK_WINDOW(w->data), &width, &height);
    }
    g_list_free(windows);
    if (!title.starts_with("done:")) return false;
    report = std::string(title.substr(5));
    return true;
  };
  const auto ran = run_window(*app, options);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  const Json seen = Json::parse(report);
  EXPECT_EQ(seen["echo"], Json::parse(R"([200, {"setup": true, "args": {"expr": "ds<a.abf>"}}])"));
  EXPECT_EQ(seen["batches"], Json::parse("[200, [1, 2]]"));
  EXPECT_EQ(delivered.load(), 1) << "the answer handed to the page was not delivered";
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(seen["refused"], Json::parse(R"([400, "plugin:fs|remove not allowed"])"));
  EXPECT_EQ(seen["unknown"], Json::parse(R"([400, "command evaluate not found"])"));
  EXPECT_EQ(seen["bytes"],
            Json::parse(R"([400, "the arguments of ev\uFFFDal must be a JSON object"])"));
  EXPECT_EQ(seen["deep"],
            Json::parse(R"([400, "the arguments of echo nest deeper than 64 levels"])"));
  // A body of the most a request may hold is read; one byte more is refused unread.
  EXPECT_EQ(seen["atLimit"], Json::parse(R"([400, "\"command evaluate not found\""])"));
  EXPECT_EQ(seen["overLimit"], Json::parse(R"([413, "payload too large"])"));
  EXPECT_EQ(seen["slow"], Json::parse("[200, true]"));
  EXPECT_EQ(seen["location"], "voluk://localhost/");
  EXPECT_EQ(window_title, "Voluk");
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
}

const char* const save_script = R"(
const post = (command, body) =>
  fetch('/ipc/' + command, {method: 'POST', body: JSON.stringify(body)})
    .then(async (r) => [r.status, await r.json()]);
const seen = {};
seen.before = await post('plugin:fs|write_text_file', {path: '/tmp/never.csv', contents: 'x'});
document.title = 'saving';
seen.save = await post('plugin:dialog|save', {options: {defaultPath: 'Means.csv',
                       filters: [{name: 'CSV', extensions: ['csv']}]}});
seen.write = await post('plugin:fs|write_text_file', {path: seen.save[1], contents: 'mV,pA\n1.5,2'});
document.title = 'done:' + JSON.stringify(seen);
)";

struct ChooserTarget {
  std::string folder;
  std::string filter_name;
  bool clicked = false;
  bool finished = false;               // the timer has ended itself
  std::vector<std::string> names;      // the file name each chooser proposed
  GtkWidget* last = nullptr;           // the chooser whose name was taken last
  guint press = 0;                     // the press of "Save" queued or under way
  std::vector<std::string> questions;  // each question asked before replacing a file
};

// True once for each chooser seen.
bool last_name_taken(ChooserTarget* target, GtkWidget* chooser) {
  if (target->last == chooser) return false;
  target->last = chooser;
  return true;
}

struct Press {
  ChooserTarget* target;
  GtkWidget* button;  // a reference of its own
};

// Pressing "Save" over an existing file asks whether to replace it, and that question runs a
// main loop of its own until it is answered: the press is made from an idle callback, so that
// the timer which answers the question goes on meanwhile.
gboolean press_save(gpointer data) {
  gtk_button_clicked(GTK_BUTTON(static_cast<Press*>(data)->button));
  return G_SOURCE_REMOVE;
}

void free_press(gpointer data) {
  std::unique_ptr<Press> press(static_cast<Press*>(data));
  press->target->press = 0;
  g_object_unref(press->button);
}

// The question before replacing a file, when one is shown: answered "Replace".
bool answer_question(ChooserTarget* target, GList* windows) {
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
    gchar* text = nullptr;
    g_object_get(w->data, "text", &text, nullptr);
    target->questions.push_back(text ? text : "");
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
    return true;
  }
  return false;
}

// Plays the user: once the chooser shows, checks its filter, goes to the folder and presses
// "Save" (again on later ticks while the chooser is still busy loading), answers "Replace" when
// asked, until the chooser has closed.
gboolean accept_chooser(gpointer data) {
  auto* target = static_cast<ChooserTarget*>(data);
  GList* windows = gtk_window_list_toplevels();
  if (answer_question(target, windows)) {
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }
  bool open = false;
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
      continue;
    }
    open = true;
    auto* chooser = GTK_FILE_CHOOSER(w->data);
    if (GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser)) {
      target->filter_name = gtk_file_filter_get_name(filter);
    }
    if (last_name_taken(target, GTK_WIDGET(w->data))) {
      gchar* name = gtk_file_chooser_get_current_name(chooser);
      target->names.push_back(name ? name : "");
      g_free(name);
    }
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    const bool there = folder && target->folder == folder;
    g_free(folder);
    if (!there) {
      gtk_file_chooser_set_current_folder(chooser, target->folder.c_str());
      continue;
    }
    if (target->press) continue;
    GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(w->data), GTK_RESPONSE_ACCEPT);
    target->press = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, press_save,
                                    new Press{target, GTK_WIDGET(g_object_ref(save))}, free_press);
    target->clicked = true;
  }
  g_list_free(windows);
  if (open || !target->clicked || target->press) return G_SOURCE_CONTINUE;
  target->finished = true;
  return G_SOURCE_REMOVE;
}

// Ends the user's play once the window is gone: the timer, and a press still queued.
void stop_playing(ChooserTarget& target, guint timer) {
  if (timer && !target.finished) g_source_remove(timer);
  if (target.press) g_source_remove(target.press);
}

TEST(Window, SaveDialogAdmitsTheChosenFileForTheWrite) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    GTEST_SKIP() << "no display: run under xvfb-run";
  }
  test::AssetTable table{{
      {"index.html", "<!doctype html><script type=\"module\" src=\"./app.js\"></script>"},
      {"app.js", save_script},
  }};
  test::TempDir folder;
  Builder builder;
  builder.plugin(fs_plugin()).plugin(dialog_plugin());
  auto app = test::build(builder, table.span());

  ChooserTarget target;
  target.folder = folder.path().string();
  guint timer = 0;
  std::string report;
  WindowOptions options;
  options.timeout_seconds = 30;
  options.on_title = [&](std::string_view title) {
    if (title == "saving") timer = g_timeout_add(100, accept_chooser, &target);
    if (!title.starts_with("done:")) return false;
    report = std::string(title.substr(5));
    return true;
  };
  const auto ran = run_window(*app, options);
  stop_playing(target, timer);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  const Json seen = Json::parse(report);
  EXPECT_EQ(seen["before"], Json::parse(R"([400, "forbidden path: /tmp/never.csv"])"));
  const auto chosen = folder.path() / "Means.csv";
  EXPECT_EQ(seen["save"], Json::array({200, chosen.string()}));
  EXPECT_EQ(seen["write"], Json::parse("[200, null]"));
  EXPECT_EQ(target.filter_name, "CSV");
  std::ifstream in(chosen);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "mV,pA\n1.5,2");
}

// The chart's "save as image" as ECharts makes it: a link to a data: URL with a download name
// and a new window as its target, clicked by a script. Before it, a link of the same kind to a
// text. The test listens to downloads once the title names the image.
const char* const image_script = R"(
const click = (href, name) => {
  const a = document.createElement('a');
  a.download = name;
  a.target = '_blank';
  a.href = href;
  a.dispatchEvent(new MouseEvent('click', {view: document.defaultView, bubbles: true,
                                           cancelable: false}));
};
const canvas = document.createElement('canvas');
canvas.width = 3;
canvas.height = 2;
const context = canvas.getContext('2d');
context.fillStyle = '#5470c6';
context.fillRect(0, 0, 3, 2);
const url = canvas.toDataURL('image/png');
document.title = 'ready:' + url;
await new Promise((resolve) => setTimeout(resolve, 300));
click('data:text/plain;base64,' + btoa('not an image'), 'notes.txt');
click(url, 'echarts.png');
)";

// What became of the downloads, by where they came from and their URI's first 40 bytes: each
// one ends either failed (then "finished" follows) or written.
struct Downloads {
  std::string folder;  // where a download that nobody placed goes
  std::string image;   // the page's image, whose end ends the run, written or failed
  std::vector<std::string> started;
  std::vector<std::string> failed;
  std::vector<std::string> written;
};

std::string download_name(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return (webkit_download_get_web_view(download) ? "view " : "context ") +
         (uri ? std::string(uri).substr(0, 40) : "");
}

void on_download_failed(WebKitDownload* download, GError*, gpointer data) {
  static_cast<Downloads*>(data)->failed.push_back(download_name(download));
}

// A download written ends the run, and so does the page's image that failed.
void on_download_finished(WebKitDownload* download, gpointer data) {
  auto* seen = static_cast<Downloads*>(data);
  const std::string name = download_name(download);
  const bool failed = std::ranges::find(seen->failed, name) != seen->failed.end();
  if (!failed) seen->written.push_back(name);
  if (failed && name != seen->image) return;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  }
}

// Reached only when the window has not decided: keeps the file out of the user's folders.
gboolean place_stray_download(WebKitDownload* download, gchar* suggested, gpointer data) {
  const auto path =
      fs::path(static_cast<Downloads*>(data)->folder) / ("stray-" + std::string(suggested));
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

// The test's watch on every download, connected after the window's own handler.
void watch_download(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  static_cast<Downloads*>(data)->started.push_back(download_name(download));
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
  g_signal_connect(download, "decide-destination", G_CALLBACK(place_stray_download), data);
}

WebKitWebView* window_view() {
  WebKitWebView* view = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

// In a folder without a file of the image's name, and over an older file of that name, which
// the dialog asks before replacing: either way the folder ends with the chart's PNG under that
// name and nothing beside it.
TEST(Window, SavesTheChartImageWhereTheSaveDialogSays) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    GTEST_SKIP() << "no display: run under xvfb-run";
  }
  struct Case {
    const char* name;
    std::optional<std::string> earlier;  // the file already there under the image's name
  };
  const Case cases[] = {
      {"a new file", std::nullopt},
      {"over an earlier file",
       "an earlier image, longer than the chart's PNG " + std::string(400, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AssetTable table{{
        {"index.html", "<!doctype html><script type=\"module\" src=\"./app.js\"></script>"},
        {"app.js", image_script},
    }};
    test::TempDir folder;
    if (c.earlier) std::ofstream(folder.path() / "echarts.png", std::ios::binary) << *c.earlier;
    Builder builder;
    builder.plugin(fs_plugin()).plugin(dialog_plugin());
    auto app = test::build(builder, table.span());

    Downloads downloads;
    downloads.folder = folder.path().string();
    gulong watch = 0;
    ChooserTarget target;
    target.folder = folder.path().string();
    guint timer = 0;
    std::string image_url;
    const std::string text_url = "data:text/plain;base64,bm90IGFuIGltYWdl";
    WindowOptions options;
    options.timeout_seconds = 30;
    options.on_title = [&](std::string_view title) {
      if (!title.starts_with("ready:")) return false;
      image_url = std::string(title.substr(6));
      downloads.image = "view " + image_url.substr(0, 40);
      watch = g_signal_connect(webkit_web_context_get_default(), "download-started",
                               G_CALLBACK(watch_download), &downloads);
      timer = g_timeout_add(100, accept_chooser, &target);
      // Downloads that the page did not ask for: the window's view made to fetch a text, and
      // the page's image fetched by no view.
      g_object_unref(webkit_web_view_download_uri(window_view(), text_url.c_str()));
      g_object_unref(
          webkit_web_context_download_uri(webkit_web_context_get_default(), image_url.c_str()));
      return false;
    };
    const auto ran = run_window(*app, options);
    stop_playing(target, timer);
    if (watch) g_signal_handler_disconnect(webkit_web_context_get_default(), watch);
    ASSERT_TRUE(ran.has_value()) << ran.error();

    const std::string image = "view " + image_url.substr(0, 40);
    EXPECT_EQ(target.names, std::vector<std::string>{"echarts.png"});
    EXPECT_EQ(target.filter_name, "PNG");
    // The user is asked before a file is replaced, and only then.
    EXPECT_EQ(target.questions.size(), c.earlier ? 1u : 0u);
    for (const auto& question : target.questions) {
      EXPECT_NE(question.find("echarts.png"), std::string::npos) << question;
    }
    EXPECT_EQ(downloads.written, std::vector<std::string>{image});
    // Each download but the page's image fails.
    std::vector<std::string> others = downloads.started;
    std::erase(others, image);
    std::ranges::sort(others);
    std::ranges::sort(downloads.failed);
    EXPECT_EQ(others, (std::vector<std::string>{"context " + image_url.substr(0, 40),
                                                "view " + text_url.substr(0, 40)}));
    EXPECT_EQ(downloads.failed, others);

    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(image_url.starts_with(prefix)) << image_url;
    gsize size = 0;
    guchar* bytes = g_base64_decode(image_url.substr(prefix.size()).c_str(), &size);
    const std::string expected(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    std::ifstream in(folder.path() / "echarts.png", std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), expected);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"echarts.png"});
  }
}

// Closes the window once the save dialog shows over it; `data` is told when it has.
gboolean close_under_chooser(gpointer data) {
  bool shown = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    shown = shown ||
            (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)));
  }
  g_list_free(windows);
  if (!shown) return G_SOURCE_CONTINUE;
  *static_cast<bool*>(data) = true;
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(window_view())));
  return G_SOURCE_REMOVE;
}

// A dialog still open when the window closes answers that the window is closed: neither a path
// nor a cancel, and the command that asked goes on.
TEST(Window, ADialogOpenWhenTheWindowClosesAnswersThatItIs) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    GTEST_SKIP() << "no display: run under xvfb-run";
  }
  test::AssetTable table{{
      {"index.html", "<!doctype html><script type=\"module\" src=\"./app.js\"></script>"},
      {"app.js", "document.title = 'asking'; fetch('/ipc/ask', {method: 'POST'});"},
  }};
  std::promise<std::string> asked;
  Builder builder;
  builder.invoke_handler(
      [&](App& app, std::string_view name, const Json&) -> std::optional<Answer> {
        if (name != "ask") return std::nullopt;
        const auto chosen = app.save_dialog({"Means.csv", {}});
        asked.set_value(!chosen   ? "refused: " + chosen.error()
                        : *chosen ? "chose " + (*chosen)->string()
                                  : "cancelled");
        return json_answer(Json(nullptr));
      });
  auto app = test::build(builder, table.span());

  guint timer = 0;
  bool closed = false;
  WindowOptions options;
  options.timeout_seconds = 30;
  options.on_title = [&](std::string_view title) {
    if (title == "asking") timer = g_timeout_add(50, close_under_chooser, &closed);
    return false;
  };
  const auto ran = run_window(*app, options);
  if (timer && !closed) g_source_remove(timer);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  auto answer = asked.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "refused: the window is closed");
}

}  // namespace
}  // namespace shell

// Tests of the shell builder, state registry and command dispatch.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <new>
#include <thread>

#include "shell/app.hpp"
#include "shell/memory_reserve.hpp"
#include "test_support.hpp"

namespace shell {
namespace {

using test::build;

// A plugin that answers only "exists", with its tag, so the test can tell which registration
// answered.
Plugin named(std::string name, std::string tag) {
  return Plugin{std::move(name),
                [tag](App&, std::string_view command, const Json&) -> std::optional<Answer> {
                  if (command == "exists") return json_answer(Json(tag));
                  return std::nullopt;
                }};
}

// Registering "fs" again drops the first one, and the name takes its new place at the end: sql,
// dialog, fs, shell.
TEST(Builder, LaterRegistrationReplacesAndMovesToTheEnd) {
  Builder builder;
  builder.plugin(named("fs", "first fs"))
      .plugin(named("sql", "sql"))
      .plugin(named("dialog", "dialog"))
      .plugin(named("fs", "second fs"))
      .plugin(named("shell", "shell"));
  auto app = build(builder);
  EXPECT_EQ(app->plugin_names(), (std::vector<std::string>{"sql", "dialog", "fs", "shell"}));
  // The replacement is the one that answers.
  const auto answer = app->call({"plugin:fs|exists"});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->first, "\"second fs\"");
}

// manage keeps the first value of each type and returns false for later ones. state<T> is null
// until a T is stored.
TEST(StateRegistry, InsertIfAbsentKeyedByType) {
  Builder builder;
  auto app = build(builder);
  EXPECT_EQ(app->state<int>(), nullptr);
  EXPECT_TRUE(app->manage(1));
  EXPECT_FALSE(app->manage(2));
  ASSERT_NE(app->state<int>(), nullptr);
  EXPECT_EQ(*app->state<int>(), 1);
  EXPECT_TRUE(app->manage(std::string("other type")));
  EXPECT_EQ(*app->state<std::string>(), "other type");

  // A value that can only move; the kept one stays where it is, and a refused one is dropped.
  struct Owning {
    explicit Owning(std::shared_ptr<int> v) : value(std::move(v)) {}
    Owning(Owning&&) = default;
    Owning(const Owning&) = delete;
    // A shared_ptr, so use_count shows whether any copy of a refused value is still alive.
    std::shared_ptr<int> value;
  };
  const auto first = std::make_shared<int>(5), second = std::make_shared<int>(6);
  EXPECT_TRUE(app->manage(Owning{first}));
  Owning* kept = app->state<Owning>();
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(app->manage(Owning{second}));
  EXPECT_EQ(app->state<Owning>(), kept);
  EXPECT_EQ(kept->value, first);
  // A count of 1 leaves only the test's own handle, so the refused Owning was destroyed, not
  // stored.
  EXPECT_EQ(second.use_count(), 1) << "a refused value is kept";
  // The registered values live as long as the application.
  app.reset();
  EXPECT_EQ(first.use_count(), 1);
}

// The result of setup is cached. The second run returns the same error without calling the
// function again, and state registered before the failure stays.
TEST(Setup, RunsOnceAndKeepsItsResult) {
  int calls = 0;
  Builder builder;
  builder.setup([&](App& app) -> std::expected<void, std::string> {
    ++calls;
    app.manage(42);
    return std::unexpected(std::string("disk full"));
  });
  auto app = build(builder);
  EXPECT_EQ(app->run_setup().error(), "disk full");
  EXPECT_EQ(app->run_setup().error(), "disk full");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*app->state<int>(), 42);
}

// Forty dispatches, each answered with its index. The order must be 0 to 39 with no overlap, never
// on the calling thread, and on a stack of at least 8 << 20 = 8388608 bytes.
TEST(Dispatcher, OneAtATimeInArrivalOrderOnTheWorker) {
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<std::size_t> stack_size{0};
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  Builder builder;
  builder.invoke_handler(
      [&](App&, std::string_view name, const Json& args) -> std::optional<Answer> {
        if (name != "step") return std::nullopt;
        if (running.fetch_add(1) != 0) overlapped = true;
        if (std::this_thread::get_id() == caller) on_caller = true;
        // pthread_getattr_np is a GNU extension that reports the attributes of the running thread,
        // including its stack size.
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        std::size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        stack_size = size;
        // The sleep widens the window in which a second, concurrent run would be caught by
        // running.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        order.push_back(args.at("i").get<int>());
        running.fetch_sub(1);
        return json_answer(args.at("i"));
      });
  auto app = build(builder);

  constexpr int n = 40;
  std::vector<std::promise<Answer>> answers(n);
  for (int i = 0; i < n; ++i) {
    // The callback runs when the answer is ready. Each one fills its own promise, indexed by i.
    app->dispatch({"step", Json{{"i", i}}}, [&answers, i](Answer a) {
      answers[static_cast<std::size_t>(i)].set_value(std::move(a));
    });
  }
  for (int i = 0; i < n; ++i) {
    const auto a = answers[static_cast<std::size_t>(i)].get_future().get();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->first, std::to_string(i));
  }
  std::vector<int> expected(n);
  for (int i = 0; i < n; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(on_caller);
  EXPECT_GE(stack_size.load(), std::size_t{8} << 20);
}

// A plugin command that stalls (a slow query) holds up neither the application's commands nor
// is overtaken by the plugin commands queued after it: plugins have one worker of their own.
TEST(Dispatcher, PluginCommandsRunBesideTheApplicationsCommands) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> plugin_running{0};
  std::atomic<bool> plugin_overlapped{false};
  std::vector<int> plugin_order;
  Builder builder;
  builder.plugin(
      Plugin{"sql", [&](App&, std::string_view command, const Json& args) -> std::optional<Answer> {
               if (command != "select") return std::nullopt;
               if (plugin_running.fetch_add(1) != 0) plugin_overlapped = true;
               // Command 0 blocks until release, so commands 1 and 2 queue behind it on the plugin
               // worker.
               if (args.at("i") == 0) released.wait();
               plugin_order.push_back(args.at("i").get<int>());
               plugin_running.fetch_sub(1);
               return json_answer(args.at("i"));
             }});
  builder.invoke_handler([](App&, std::string_view name, const Json&) -> std::optional<Answer> {
    if (name != "eval") return std::nullopt;
    return json_answer(Json("evaluated"));
  });
  auto app = build(builder);

  std::vector<std::promise<Answer>> plugin_answers(3);
  std::vector<std::future<Answer>> plugin_futures;
  for (auto& p : plugin_answers) plugin_futures.push_back(p.get_future());
  for (int i = 0; i < 3; ++i) {
    app->dispatch({"plugin:sql|select", Json{{"i", i}}}, [&plugin_answers, i](Answer a) {
      plugin_answers[static_cast<std::size_t>(i)].set_value(std::move(a));
    });
  }
  // call blocks until its answer arrives. Running it through async lets the test bound the wait at
  // 10 seconds.
  auto eval = std::async(std::launch::async, [&] { return app->call({"eval"}); });
  ASSERT_EQ(eval.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the eval waited behind a stalled plugin command";
  EXPECT_EQ(eval.get()->first, "\"evaluated\"");
  // The plugin commands after the stalled one have not run past it.
  EXPECT_EQ(plugin_futures[1].wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  for (int i = 0; i < 3; ++i) {
    const auto a = plugin_futures[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->first, std::to_string(i));
  }
  EXPECT_EQ(plugin_order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(plugin_overlapped);
}

// 8 threads times 10 calls give 80 answers. None may overlap, so calls from different threads are
// serialised as well.
TEST(Dispatcher, ManyCallersAreServedOneAtATime) {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  Builder builder;
  builder.invoke_handler([&](App&, std::string_view, const Json&) -> std::optional<Answer> {
    if (running.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    running.fetch_sub(1);
    return json_answer(Json(true));
  });
  auto app = build(builder);
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) ok += app->call({"anything"}).has_value();
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, 80);
  EXPECT_FALSE(overlapped);
}

// bad_alloc, runtime_error, a thrown int and a nlohmann parse_error all map to "Other". The next
// command still runs, which shows the worker survived each one.
TEST(Dispatcher, FailuresInsideACommandAnswerOtherAndLeaveTheWorkerRunning) {
  Builder builder;
  builder.invoke_handler([](App&, std::string_view name, const Json&) -> std::optional<Answer> {
    if (name == "oom") throw std::bad_alloc();
    if (name == "throws") throw std::runtime_error("boom");
    if (name == "throws_int") throw 7;
    if (name == "json") return json_answer(Json::parse("{"));  // nlohmann throws parse_error
    if (name == "ok") return json_answer(Json("fine"));
    return std::nullopt;
  });
  auto app = build(builder);
  for (const char* name : {"oom", "throws", "throws_int", "json"}) {
    const auto answer = app->call({name});
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), "Other") << name;
  }
  EXPECT_EQ(app->call({"ok"})->first, "\"fine\"");
}

// last_failure starts empty and records "<command>: <message>" only for thrown failures. A non-std
// throw gets a fixed message.
TEST(Dispatcher, TheCauseOfTheLastOtherIsKeptForTheDeveloper) {
  Builder builder;
  builder.invoke_handler([](App&, std::string_view name, const Json&) -> std::optional<Answer> {
    if (name == "oom") throw std::bad_alloc();
    if (name == "throws") throw std::runtime_error("boom");
    if (name == "throws_int") throw 7;
    if (name == "json") return json_answer(Json::parse("{"));
    if (name == "refuses") return std::unexpected(std::string("Error during parsing"));
    if (name == "ok") return json_answer(Json("fine"));
    return std::nullopt;
  });
  auto app = build(builder);
  EXPECT_EQ(app->last_failure(), "");
  struct Case {
    const char* command;
    std::string failure;  // the start of the kept cause afterwards
  };
  const Case cases[] = {
      {"oom", "oom: std::bad_alloc"},
      {"throws", "throws: boom"},
      {"ok", "throws: boom"},       // an answer keeps the last failure
      {"refuses", "throws: boom"},  // so does a refusal with its own text
      {"missing", "throws: boom"},  // and a command that is not there
      {"throws_int", "throws_int: an exception that is not a std::exception"},
      {"json", "json: [json.exception.parse_error.101] parse error at line 1, column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    (void)app->call({c.command});
    EXPECT_EQ(app->last_failure().substr(0, c.failure.size()), c.failure) << app->last_failure();
  }
}

// The address space of this process in bytes, from /proc.
std::size_t address_space() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// Out of memory while an answer is built: the allocation fails, and freeing the half-built
// JSON (which allocates too) must still find memory, so the caller is answered "Other" and the
// process lives. Run in a child process under an address-space limit.
TEST(Dispatcher, RunningOutOfMemoryIsAnsweredOther) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
  // Installed before the fork, so the child inherits the reserve.
  install_memory_reserve();  // as the programs' main does
  // The child does the work, so a crash or kill there shows in the parent as a signal instead of
  // ending the test run.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Builder builder;
    builder.invoke_handler([](App&, std::string_view name, const Json&) -> std::optional<Answer> {
      if (name != "rows") return json_answer(Json("fine"));
      Json rows = Json::array();
      // Appends until an allocation fails. Only the thrown bad_alloc leaves this loop.
      for (std::int64_t i = 0;; ++i) rows.push_back(Json{{"x", i}});
    });
    auto app = build(builder);
    // Read once: the size changes while the worker starts, and a soft limit above the hard
    // one is refused, which would leave the child to grow until the kernel ends it.
    const std::size_t cap = address_space() + (std::size_t{256} << 20);
    // Soft and hard limits are both 256 MiB (268435456 bytes) above the size read once.
    const rlimit limit{cap, cap};
    // Exit code 4 means the limit was refused and 3 means a wrong answer, so the parent can tell
    // the two apart.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
    const auto answer = app->call({"rows"});
    const bool other = !answer && answer.error() == "Other";
    // A second command must still be answered "fine": the worker lives on after running out of
    // memory.
    const auto after = app->call({"ok"});
    ::_exit(other && after && after->first == "\"fine\"" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A signal here means the child died instead of answering.
  ASSERT_TRUE(WIFEXITED(status)) << "the process died of signal " << WTERMSIG(status);
  EXPECT_NE(WEXITSTATUS(status), 4) << "the address-space limit was refused";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the command was not answered \"Other\"";
}

struct RefusalCase {
  const char* command;
  const char* window;
  voluk::config::Origin origin;
  const char* text;
};

// Refusals: a wrong window or a remote origin, the name case changed, or a command not granted,
// gives "not allowed". A granted command the plugin does not serve gives "not available". A
// missing plugin or command gives "not found".
TEST(Dispatcher, RefusesWhatNoGrantOrPluginServes) {
  std::atomic<int> plugin_calls{0};
  Builder builder;
  builder.plugin(
      Plugin{"sql", [&](App&, std::string_view command, const Json&) -> std::optional<Answer> {
               ++plugin_calls;
               if (command == "load") return json_answer(Json("loaded"));
               return std::nullopt;
             }});
  builder.invoke_handler([](App&, std::string_view name, const Json&) -> std::optional<Answer> {
    if (name == "eval") return json_answer(Json("evaluated"));
    return std::nullopt;
  });
  auto app = build(builder);
  using voluk::config::Origin;
  const RefusalCase cases[] = {
      {"plugin:sql|load", "main2", Origin::Local, "plugin:sql|load not allowed"},
      {"plugin:sql|load", "main", Origin::Remote, "plugin:sql|load not allowed"},
      {"plugin:SQL|load", "main", Origin::Local, "plugin:SQL|load not allowed"},
      {"plugin:fs|remove", "main", Origin::Local, "plugin:fs|remove not allowed"},
      {"plugin:window|set_title", "main", Origin::Local, "plugin:window|set_title not allowed"},
      {"plugin:sql|execute", "main", Origin::Local,
       "plugin:sql|execute is not available in this application"},
      {"plugin:shell|open", "main", Origin::Local, "plugin shell not found"},
      {"evaluate", "main", Origin::Local, "command evaluate not found"},
  };
  for (const auto& c : cases) {
    Request request{c.command};
    // Both labels are set, so the grant check sees one name for the window and the webview.
    request.window_label = c.window;
    request.webview_label = c.window;
    request.origin = c.origin;
    const auto answer = app->call(request);
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_EQ(answer.error(), c.text);
  }
  // Only the granted "execute" reached the plugin; refused requests never ran.
  EXPECT_EQ(plugin_calls, 1);
  // A request with default labels and origin is served once the refusals are done.
  EXPECT_EQ(app->call({"plugin:sql|load"})->first, "\"loaded\"");
  EXPECT_EQ(app->call({"eval"})->first, "\"evaluated\"");
}

// "a" holds the worker and "b" waits in the queue. Closing while "a" runs must still deliver a's
// answer and answer "b" with the closing text, without running it.
TEST(Dispatcher, QueuedCommandsAreAnsweredWhenTheAppCloses) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  Builder builder;
  builder.invoke_handler([&](App&, std::string_view name, const Json&) -> std::optional<Answer> {
    if (name != "a") return json_answer(Json(2));
    started.set_value();
    released.wait();
    return json_answer(Json(1));
  });
  auto app = build(builder);
  std::promise<Answer> first, second;
  app->dispatch({"a"}, [&](Answer a) { first.set_value(std::move(a)); });
  app->dispatch({"b"}, [&](Answer a) { second.set_value(std::move(a)); });
  started.get_future().wait();
  // The reset runs on another thread because destruction waits for "a", and "a" waits for the
  // release that this thread gives.
  std::thread closer([&] { app.reset(); });
  // The closer must reach the queue before "a" ends, or "b" runs; on a loaded machine (tests in
  // parallel beside a sanitizer build) a few milliseconds were seen not to be enough.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  release.set_value();
  closer.join();
  EXPECT_TRUE(first.get_future().get().has_value());
  const auto b = second.get_future().get();
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), "the application is closing");
}

TEST(JsonAnswer, InvalidUtf8IsReplacedNotThrown) {
  // 0xFF is not UTF-8. json_answer replaces it with U+FFFD (bytes EF BF BD) instead of throwing,
  // as nlohmann's strict dump would.
  const AnswerText reply = json_answer(Json(std::string("a\xff") + "b"));
  EXPECT_EQ(reply.first,
            "\"a\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace shell

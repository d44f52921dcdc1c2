// Every allocation of a command made to fail in turn, as SQLite tests its allocator: whichever
// one fails, the command answers (a value or "Other"), a failed one leaves the state as it was
// and writes one line with its cause, and the next command is answered. Through the command
// handler, the eval entry point, and the shell's dispatcher and command worker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "failing_allocator.hpp"
#include "shell/app.hpp"
#include "shell/http.hpp"
#include "small_recordings.hpp"
#include "support/last_failure.hpp"
#include "testing/server_process.hpp"
#include "voluk/commands.hpp"
#include "voluk/lib.hpp"

// After Eigen: <resolv.h>, which httplib.h includes, defines a macro _res that Eigen uses as
// a name.
#include <httplib.h>

namespace voluk {
namespace {

using nlohmann::json;
using voluk::testing::Counted;
using voluk::testing::FailingAllocation;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lines a failure record writes, read back from a temporary file.
class Lines {
 public:
  Lines() : file_(std::tmpfile()) {}
  ~Lines() {
    if (file_) std::fclose(file_);
  }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  std::FILE* file() const { return file_; }

  // What was written since the last call.
  std::string take() {
    std::fflush(file_);
    std::string text;
    std::fseek(file_, static_cast<long>(read_), SEEK_SET);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    read_ += text.size();
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_;
  std::size_t read_ = 0;
};

// Standard error of this process (and of the children it starts) goes to a file while it lives.
class StderrToFile {
 public:
  explicit StderrToFile(const fs::path& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  // What was written since the last call.
  std::string take() {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str().substr(std::min(read_, all.str().size()));
    read_ += text.size();
    return text;
  }

 private:
  fs::path path_;
  int saved_ = -1;
  std::size_t read_ = 0;
};

enum class Source { None, GapFree, Sweeps, Batches };

struct Recordings {
  fs::path gap_free, sweeps, batches;
};
Recordings recordings;

// Writes the recordings before the tests and removes them after.
class RecordingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    recordings = {voluk::testing::write_small_recording("voluk-alloc-gapfree", 0, 2000),
                  voluk::testing::write_small_recording("voluk-alloc-sweeps", 4, 300),
                  // 34 sweeps of 2,000 samples on two channels: a chart of more than 2^18
                  // numbers, answered in batches.
                  voluk::testing::write_small_recording("voluk-alloc-batches", 34, 2000)};
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& p : {recordings.gap_free, recordings.sweeps, recordings.batches})
      fs::remove(p, ec);
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new RecordingsEnvironment);

std::string expr_of(Source source, const std::string& tail) {
  const fs::path& path = source == Source::GapFree  ? recordings.gap_free
                         : source == Source::Sweeps ? recordings.sweeps
                                                    : recordings.batches;
  return "ds<" + path.string() + ">" + tail;
}

const json whole_zoom = {
    {"zoomInfo", {{"zoom", {{"start", 0}, {"end", 100}}}, {"in_percentage", true}}}};
const json some_zoom = {
    {"zoomInfo", {{"zoom", {{"start", 10}, {"end", 60}}}, {"in_percentage", true}}}};

struct Command {
  const char* name;
  const char* command;  // "eval" (through `eval` itself when `direct`), or a zoom command
  Source source;
  const char* tail;
  bool direct;
  bool batches;   // the answer comes in batches
  Source before;  // the recording of the state before each run

  json args() const {
    if (std::string_view(command) == "eval") return {{"expr", expr_of(source, tail)}};
    if (std::string_view(command) == "react_to_zoom") return some_zoom;
    return json::object();
  }
  friend void PrintTo(const Command& c, std::ostream* out) { *out << c.name; }
};

// How a command ended, handed over as a transport does: batch after batch, then its delivery.
struct Outcome {
  bool answered = false;
  bool other = false;  // "Other", or a text cut short by a failing batch
  bool batches = false;
  std::string text;          // of an answer whole at once
  std::size_t returned = 0;  // the allocations numbered when the command returned its answer
};

Outcome run(AppState& state, std::string_view command, const json& args) {
  auto answer = invoke_handler(&state, command, args);
  if (!answer) return {};
  if (!*answer) return {true, answer->error() == "Other", false, std::move(answer->error())};
  AnswerText& text = **answer;
  const std::size_t returned = voluk::testing::numbered_allocations();
  if (!text.more) {
    text.delivery.delivered();
    return {true, false, false, std::move(text.first)};
  }
  try {
    while (!text.more().empty()) {
    }
  } catch (const std::bad_alloc&) {
    return {true, true, true, {}};  // the page never gets it whole
  }
  text.delivery.delivered();
  return {true, false, true, {}, returned};
}

// `eval` itself lets a failure out to the command boundary; the state is left as it was.
Outcome run_direct(AppState& state, const std::string& expr) {
  try {
    auto response = eval(state, expr);
    if (!response) return {true, response.error() == "Other", false, response.error()};
    return {true, false, false, {}};
  } catch (const std::bad_alloc&) {
    return {true, true, false, {}};
  }
}

// What the state shows: the history's chart and the chart of the current value, as JSON.
struct Snapshot {
  std::string history, value;
  bool has_value = false;
  std::size_t pending = 0;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(AppState& state) {
  return {run(state, "restore_zoom", json::object()).text,
          run(state, "react_to_zoom", whole_zoom).text, state.current.has_value(),
          state.pending.size()};
}

// The allocation numbers to fail: each one up to `dense`, then about `sparse` more at a stride
// (the later allocations repeat per row and per batch, so every kind of them is still met),
// and each one of `always` (allocations made once, late in a long command).
std::vector<std::size_t> failing_numbers(std::size_t total, std::size_t dense, std::size_t sparse,
                                         std::pair<std::size_t, std::size_t> always = {0, 0}) {
  std::vector<std::size_t> numbers;
  const std::size_t stride = total > dense ? std::max<std::size_t>(1, (total - dense) / sparse) : 1;
  for (std::size_t n = 1; n <= total; n += n < dense ? 1 : stride) {
    numbers.push_back(n);
  }
  for (std::size_t n = std::max<std::size_t>(always.first, 1); n <= always.second && n <= total;
       ++n)
    numbers.push_back(n);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// One data-parallel thread: a command's allocations are then all made on the thread that runs
// it and numbered the same in every run.
class OneThread : public ::testing::Test {
 protected:
  tbb::global_control one_thread_{tbb::global_control::max_allowed_parallelism, 1};
};

class AllocationFailures : public ::testing::WithParamInterface<Command>, public OneThread {
 protected:
  void SetUp() override {
    ASSERT_FALSE(recordings.gap_free.empty() || recordings.sweeps.empty() ||
                 recordings.batches.empty());
    state_.failures = std::make_shared<support::LastFailure>(lines_.file());
  }
  // The state before each run: a value and a chart of another expression than the command's.
  void prepare() {
    const auto before =
        run(state_, "eval", {{"expr", expr_of(GetParam().before, " | roi(0.01, 0.03)")}});
    ASSERT_TRUE(before.answered && !before.other) << before.text;
    lines_.take();
  }
  // The arguments are made before any allocation is numbered.
  Outcome run_command(const Command& c, const json& args, const std::string& expr) {
    if (c.direct) return run_direct(state_, expr);
    return run(state_, c.command, args);
  }

  Lines lines_;
  AppState state_;
};

TEST_P(AllocationFailures, EveryFailureAnswersChangesNothingAndSaysWhy) {
  const Command& c = GetParam();
  const json args = c.args();
  const std::string expr = expr_of(c.source, c.tail);
  prepare();
  std::size_t total = 0, returned = 0;
  {
    Outcome whole;
    {
      FailingAllocation none(0);
      whole = run_command(c, args, expr);
      total = none.counted();
    }
    ASSERT_TRUE(whole.answered && !whole.other) << whole.text;
    ASSERT_EQ(whole.batches, c.batches);
    returned = whole.returned;
  }
  ASSERT_GT(total, 0u);
  prepare();

  const std::string line =
      std::string("voluk: ") + c.command + " answered \"Other\": std::bad_alloc\n";
  std::size_t failed = 0;
  // Each allocation up to the answer's return too, where its batches are set up once.
  for (const std::size_t n :
       failing_numbers(total, 1000, 250, {returned > 100 ? returned - 100 : 0, returned + 20})) {
    SCOPED_TRACE(::testing::Message() << c.name << ", allocation " << n << " of " << total);
    const Snapshot before = snapshot(state_);
    Outcome outcome;
    {
      FailingAllocation failing(n);
      outcome = run_command(c, args, expr);
    }
    ASSERT_TRUE(outcome.answered);
    if (outcome.other) {
      ++failed;
      if (!c.direct) {
        ASSERT_EQ(state_.failures->text(), std::string(c.command) + ": std::bad_alloc");
        ASSERT_EQ(lines_.take(), line);
      }
      ASSERT_EQ(snapshot(state_), before) << "a failed command changed the state";
    } else {
      ASSERT_EQ(lines_.take(), "") << "a command that answered wrote a failure";
      if (std::string_view(c.command) == "eval") prepare();
    }
    const Outcome next = run(state_, "restore_zoom", json::object());
    ASSERT_TRUE(next.answered && !next.other) << "the next command was not answered";
  }
  EXPECT_GT(failed, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AllocationFailures,
    ::testing::Values(
        Command{"gap_free", "eval", Source::GapFree, "", false, false, Source::GapFree},
        Command{"gap_free_window", "eval", Source::GapFree, " | roi(0.05, 0.15)", false, false,
                Source::GapFree},
        Command{"gap_free_direct", "eval", Source::GapFree, "", true, false, Source::GapFree},
        Command{"sweeps", "eval", Source::Sweeps, "", false, false, Source::GapFree},
        Command{"sweeps_direct", "eval", Source::Sweeps, "", true, false, Source::GapFree},
        Command{"batches", "eval", Source::Batches, "", false, true, Source::GapFree},
        Command{"react_to_zoom", "react_to_zoom", Source::None, "", false, false, Source::GapFree},
        Command{"react_to_zoom_sweeps", "react_to_zoom", Source::None, "", false, false,
                Source::Sweeps},
        Command{"restore_zoom", "restore_zoom", Source::None, "", false, false, Source::GapFree}),
    [](const auto& info) { return std::string(info.param.name); });

// What the window's hand-over does on the command worker: the whole text, then the delivery.
// Its allocations fail as the command's do; `done` is then called once more with "Other".
struct Handed {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool other = false;
  std::size_t counted_before = 0;  // the allocations numbered when the hand-over began
  const FailingAllocation* numbering = nullptr;
};

class ThroughTheShell : public OneThread {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("voluk-alloc-shell-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    auto context = config::create_app_context(config::embedded_asset_record());
    ASSERT_TRUE(context.has_value());
    auto app = make_builder().build(std::move(*context));
    ASSERT_TRUE(app.has_value()) << app.error();
    app_ = std::move(*app);
    ASSERT_TRUE(app_->run_setup().has_value());
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // Dispatches the command and waits for its hand-over; false when none came in time.
  bool dispatch(const std::string& command, const json& args, Handed& handed) {
    auto* slot = &handed;
    app_->dispatch(shell::Request{command, args}, [slot](shell::Answer answer) {
      const std::size_t before = slot->numbering ? slot->numbering->counted() : 0;
      bool other = !answer && answer.error() == "Other";
      if (answer) {
        (void)std::move(*answer).joined();
        answer->delivery.delivered();
      }
      std::lock_guard lock(slot->mutex);
      if (slot->calls == 0) slot->counted_before = before;
      ++slot->calls;
      slot->other = other;
      slot->changed.notify_all();
    });
    std::unique_lock lock(handed.mutex);
    return handed.changed.wait_for(lock, 20s, [&] { return handed.calls > 0; });
  }
  std::string whole(const std::string& command, const json& args) {
    auto answer = app_->call(shell::Request{command, args});
    if (!answer) return "rejected: " + answer.error();
    std::string text = std::move(*answer).joined();
    answer->delivery.delivered();
    return text;
  }

  struct ShellCommand {
    const char* command;
    json args;
  };
  void fail_each(const std::vector<ShellCommand>& commands);

  fs::path home_;
  std::unique_ptr<shell::App> app_;
};

// Each command in turn, from the state of `before_args`.
void ThroughTheShell::fail_each(const std::vector<ShellCommand>& commands) {
  const fs::path errors = home_ / "stderr";
  StderrToFile captured(errors);
  const json before_args = {{"expr", expr_of(Source::GapFree, " | roi(0.01, 0.03)")}};
  for (const auto& c : commands) {
    SCOPED_TRACE(c.args.dump());
    ASSERT_EQ(whole("eval", before_args).substr(0, 11), "{\"options\":");
    // The allocations of the worker thread only: the caller's queueing is not the command's.
    std::size_t total = 0, handing = 0;
    {
      Handed handed;
      FailingAllocation none(0, Counted::AllButThread);
      handed.numbering = &none;
      ASSERT_TRUE(dispatch(c.command, c.args, handed));
      total = none.counted();
      handing = handed.counted_before;
      ASSERT_FALSE(handed.other);
    }
    ASSERT_GT(handing, 0u);
    captured.take();
    ASSERT_EQ(whole("eval", before_args).substr(0, 11), "{\"options\":");
    // Each allocation around the start of the hand-over, where the worker's own are: it comes
    // some tens of allocations earlier or later from run to run (what earlier commands left to
    // settle), so the window is wide.
    std::size_t failed = 0;
    for (const std::size_t n :
         failing_numbers(total, 200, 150, {handing > 100 ? handing - 100 : 1, handing + 20})) {
      SCOPED_TRACE(::testing::Message() << "allocation " << n << " of " << total);
      const std::string chart = whole("restore_zoom", json::object());
      const std::string value = whole("react_to_zoom", whole_zoom);
      Handed handed;
      {
        FailingAllocation failing(n, Counted::AllButThread);
        ASSERT_TRUE(dispatch(c.command, c.args, handed)) << "no answer";
      }
      ASSERT_EQ(handed.calls, 1);
      if (handed.other) {
        ++failed;
        EXPECT_EQ(captured.take(),
                  std::string("voluk: ") + c.command + " answered \"Other\": std::bad_alloc\n");
        ASSERT_EQ(whole("restore_zoom", json::object()), chart);
        ASSERT_EQ(whole("react_to_zoom", whole_zoom), value);
      } else {
        EXPECT_EQ(captured.take(), "");
        if (std::string_view(c.command) == "eval") {
          ASSERT_EQ(whole("eval", before_args).substr(0, 11), "{\"options\":");
        }
      }
    }
    EXPECT_GT(failed, 0u);
  }
}

TEST_F(ThroughTheShell, EveryFailureOnTheWorkerAnswersAndTheWorkerGoesOn) {
  ASSERT_FALSE(recordings.gap_free.empty());
  fail_each({{"eval", {{"expr", expr_of(Source::GapFree, "")}}},
             {"react_to_zoom", some_zoom},
             {"restore_zoom", json::object()}});
}

// An answer in batches is wrapped by the worker, once the command has made its first text.
TEST_F(ThroughTheShell, EveryFailureOfAnAnswerInBatchesOnTheWorkerAnswers) {
  ASSERT_FALSE(recordings.batches.empty());
  fail_each({{"eval", {{"expr", expr_of(Source::Batches, "")}}}});
}

// A caller whose queueing of the command fails (the request, its promise, the queue) is still
// answered, with "Other" and its line, and the next call is served.
TEST_F(ThroughTheShell, ACallThatCannotBeQueuedAnswersOther) {
  ASSERT_FALSE(recordings.gap_free.empty());
  StderrToFile captured(home_ / "stderr");
  ASSERT_EQ(whole("eval", {{"expr", expr_of(Source::GapFree, "")}}).substr(0, 11), "{\"options\":");
  const std::string chart = whole("restore_zoom", json::object());
  const shell::Request request{"restore_zoom", json::object()};
  std::size_t total = 0;
  {
    FailingAllocation none(0);
    auto answer = app_->call(request);
    total = none.counted();
    ASSERT_TRUE(answer.has_value());
  }
  captured.take();
  ASSERT_GT(total, 0u);
  std::size_t failed = 0;
  for (std::size_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(::testing::Message() << "allocation " << n << " of " << total);
    std::optional<shell::Answer> answer;
    shell::Request copy = request;  // the caller's own copy is not the call's
    {
      FailingAllocation failing(n);
      answer = app_->call(std::move(copy));
    }
    if (!*answer) {
      ++failed;
      EXPECT_EQ(answer->error(), "Other");
      EXPECT_EQ(captured.take(), "voluk: restore_zoom answered \"Other\": std::bad_alloc\n");
    } else {
      EXPECT_EQ(captured.take(), "");
    }
    answer.reset();
    ASSERT_EQ(whole("restore_zoom", json::object()), chart) << "the next call was not served";
  }
  EXPECT_GT(failed, 0u);
}

// The page's asset over HTTP (its 404 in a tree that embeds no page), each allocation of the
// serving thread failing in turn: every request gets an answer or its connection closes, and
// the next request is served.
TEST_F(ThroughTheShell, AnAssetOverHttpIsAnsweredWhicheverAllocationFails) {
  auto bound = shell::HttpServer::bind(*app_, {});
  ASSERT_TRUE(bound.has_value()) << bound.error();
  shell::HttpServer& server = **bound;
  std::thread serving([&] { server.run(); });
  const std::thread::id serving_id = serving.get_id();
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(10);
  const auto get = [&] { return client.Get("/"); };
  const auto first = get();
  ASSERT_TRUE(first);
  const int status = first->status;
  const std::string body = first->body;
  std::size_t total = 0;
  {
    FailingAllocation none(0, Counted::OnlyThread, serving_id);
    ASSERT_TRUE(get());
    total = none.counted();
  }
  ASSERT_GT(total, 0u);
  for (std::size_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(::testing::Message() << "allocation " << n << " of " << total);
    {
      FailingAllocation failing(n, Counted::OnlyThread, serving_id);
      (void)get();  // an answer, or the connection closed: either way it comes back
    }
    const auto next = get();
    ASSERT_TRUE(next) << "the next request was not served";
    ASSERT_EQ(next->status, status);
    ASSERT_EQ(next->body, body);
  }
  server.stop();
  serving.join();
}

// The server writes the line too, on its standard error: here for an eval whose value has no
// chart.
TEST(ServerFailureLine, AnEvalAnsweredOtherSaysWhyOnStandardError) {
  const fs::path home =
      fs::temp_directory_path() / ("voluk-alloc-server-" + std::to_string(::getpid()));
  fs::create_directories(home);
  std::unique_ptr<voluk::testing::ServerProcess> server;
  std::string error;
  {
    StderrToFile captured(home / "stderr");
    server = voluk::testing::ServerProcess::start(VOLUK_SERVER_BINARY, home / "data", 120s, error);
  }
  ASSERT_NE(server, nullptr) << error;
  httplib::Client client("127.0.0.1", server->port);
  const httplib::Headers headers = {{"X-Voluk-Token", server->token},
                                    {"Host", "127.0.0.1:" + std::to_string(server->port)}};
  auto res =
      client.Post("/ipc/eval", headers, json{{"expr", "roi(0.1, 0.2)"}}.dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, "\"Other\"");
  server->stop();
  std::ifstream in(home / "stderr");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("voluk: eval answered \"Other\": the value has no chart\n"),
            std::string::npos)
      << text.str();
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
}  // namespace voluk

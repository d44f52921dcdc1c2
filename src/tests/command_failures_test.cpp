// Commands that fail unexpectedly: running out of memory, provoked by an allocation function
// of this test program that refuses large blocks while armed, answers "Other", changes nothing
// and keeps the cause for the developer; the next command that ends well clears it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/shared_data.hpp"
#include "voluk/commands.hpp"

namespace {

// 0: every allocation is served; otherwise those of at least this many bytes fail.
std::atomic<std::size_t> refuse_from{0};

struct Refusing {
  explicit Refusing(std::size_t bytes) { refuse_from = bytes; }
  ~Refusing() { refuse_from = 0; }
};

}  // namespace

// The single-object forms only (the array and aligned forms stay the library's, paired with
// their own deletes). GCC sees through the pairs below and takes free() for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t bytes) {
  const std::size_t limit = refuse_from.load(std::memory_order_relaxed);
  if (limit != 0 && bytes >= limit) throw std::bad_alloc();
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  const std::size_t limit = refuse_from.load(std::memory_order_relaxed);
  if (limit != 0 && bytes >= limit) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace voluk {
namespace {

using nlohmann::json;

const std::string gap_free = "../shared/data/abf/2020_07_29_0062.abf";

TEST(CommandFailures, OutOfMemoryAnswersOtherAndKeepsTheCauseUntilACommandEndsWell) {
  if (!voluk::testing::shared_data({gap_free})) GTEST_SKIP() << "no shared recordings";
  AppState state;
  const json window_args = {{"expr", "ds<" + gap_free + "> | roi(1, 2)"}};
  auto first = invoke_handler(&state, "eval", window_args);
  ASSERT_TRUE(first && *first);

  // Each command, failing at each size of block in turn: wherever it runs out, the answer is
  // "Other", the kept chart is the one before and the cause is kept; a command that ends well
  // then clears it.
  const json whole_args = {{"expr", "ds<" + gap_free + ">"}};
  const json zoom_args = {
      {"zoomInfo", {{"zoom", {{"start", 10}, {"end", 20}}}, {"in_percentage", true}}}};
  for (const auto& [command, args] :
       {std::pair{"eval", whole_args}, std::pair{"react_to_zoom", zoom_args}}) {
    int failures = 0;
    for (std::size_t bytes = 4 << 10; bytes <= (8 << 20); bytes *= 2) {
      const Options chart = *state.history.first;
      std::optional<CommandReply> answer;
      {
        Refusing refusing(bytes);
        answer = invoke_handler(&state, command, args);
        if (answer && *answer) std::move(**answer).joined();
      }
      ASSERT_TRUE(answer.has_value()) << command;
      if (*answer) continue;  // no block that large was needed
      ++failures;
      EXPECT_EQ(answer->error(), "Other") << command << " " << bytes;
      EXPECT_EQ(state.last_failure, "std::bad_alloc") << command << " " << bytes;
      EXPECT_EQ(*state.history.first, chart) << command << " " << bytes << " changed the chart";
      ASSERT_TRUE(state.current.has_value()) << command;
      EXPECT_TRUE(std::holds_alternative<norvane::Recording>(*state.current)) << command;

      auto fine = invoke_handler(&state, "restore_zoom", json::object());
      ASSERT_TRUE(fine && *fine);
      EXPECT_EQ(state.last_failure, "") << "after " << command;
    }
    EXPECT_GT(failures, 0) << command << " never ran out";
  }
}

TEST(CommandFailures, ABatchThatFailsKeepsItsCause) {
  AppState state;
  Options chart;
  for (int i = 0; i < 4; ++i) {
    chart.series.push_back(serie_new(0, 0, SerieType::Line, std::nullopt,
                                     Points{NumberRows{2, NumberValues(4000, 0.25)}}));
  }
  state.history.first = chart;
  auto answer = first_chart_answer(state, "", "", Batching{0, 1});
  ASSERT_TRUE(answer.more);
  {
    Refusing refusing(16 << 10);  // the text of one series is larger
    EXPECT_THROW(answer.more(), std::bad_alloc);
  }
  EXPECT_EQ(state.last_failure, "std::bad_alloc");
}

}  // namespace
}  // namespace voluk

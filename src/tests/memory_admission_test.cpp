// Commands whose memory is not there, as the system reports it through the test seam: the
// eval answers "Other" before anything is taken, and the state is the one before, so the
// zoom commands still draw the value and the chart of the last eval that answered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "abf/testing/abf_writer.hpp"
#include "memory/memory.hpp"
#include "memory/testing/memory_report.hpp"
#include "voluk/commands.hpp"

namespace voluk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("voluk-admission-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// A gap-free recording of two groups (mV, pA), 4 MB of samples: each group's matrix is a
// large block.
std::string write_recording(const fs::path& dir) {
  abf::testing::AbfSpec spec;
  spec.channels.resize(2);
  spec.channels[0] = {.name = "Vm", .units = "mV", .samples = {}};
  spec.channels[1] = {.name = "Im", .units = "pA", .samples = {}};
  constexpr std::size_t samples = 1'000'000;
  for (auto& c : spec.channels) c.samples.resize(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    spec.channels[0].samples[i] = static_cast<std::int16_t>(1000 * std::sin(0.001 * double(i)));
    spec.channels[1].samples[i] = static_cast<std::int16_t>(i % 3000);
  }
  const std::string path = (dir / "large.abf").string();
  EXPECT_FALSE(abf::testing::write_abf2_file(spec, path));
  return path;
}

// While it lives, the system reports only `bytes` more than the rule's margin available.
struct Leaving {
  explicit Leaving(std::uint64_t bytes) {
    memory::set_report_for_testing(memory::margin(memory::physical_bytes().value_or(0)) + bytes);
  }
  ~Leaving() { memory::set_report_for_testing(std::nullopt); }
};

std::string text_of(std::optional<support::Answer> answer) {
  if (!answer) return "(not handled)";
  if (!*answer) return "rejected: " + answer->error();
  std::string text = std::move(**answer).joined();
  (*answer)->delivery.delivered();  // the page has it whole
  return text;
}

TEST(MemoryAdmission, AnEvalThatDoesNotFitAnswersOtherAndTheZoomsDrawTheValueBefore) {
  TempDir dir;
  const std::string file = write_recording(dir.path);
  const json zoom = {
      {"zoomInfo", {{"zoom", {{"start", 10}, {"end", 20}}}, {"in_percentage", true}}}};
  struct Case {
    const char* before;  // the value and chart that the state holds
    const char* refused;
  };
  const Case cases[] = {
      {" | roi(1, 40)", ""},
      {" | roi(1, 40)", " | only(V) | psd(4096)"},
      {" | only(V) | hist(50, -1000, 1000)", " | only(A)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " then" + c.refused);
    AppState state;
    const std::string answered =
        text_of(invoke_handler(&state, "eval", {{"expr", "ds<" + file + ">" + c.before}}));
    ASSERT_TRUE(json::parse(answered, nullptr, false).contains("options")) << answered;
    const std::string zoomed = text_of(invoke_handler(&state, "react_to_zoom", zoom));
    ASSERT_NE(zoomed, "null");
    const Options chart = *state.history.first;

    {
      const Leaving leaving(1 * mib);  // less than one channel's samples
      const std::string refused =
          text_of(invoke_handler(&state, "eval", {{"expr", "ds<" + file + ">" + c.refused}}));
      EXPECT_EQ(refused.substr(0, 80), "rejected: Other");
    }
    // The cause says what was asked and what was left.
    EXPECT_TRUE(state.failures->text().starts_with("eval: not enough memory: asked "))
        << state.failures->text();
    EXPECT_EQ(*state.history.first, chart);
    EXPECT_TRUE(text_of(invoke_handler(&state, "react_to_zoom", zoom)) == zoomed)
        << "the zoom drew another value";
    const json restored = json::parse(
        text_of(invoke_handler(&state, "restore_zoom", json::object())), nullptr, false);
    EXPECT_EQ(restored, json::parse(answered)["options"]);
  }
}

}  // namespace
}  // namespace voluk

// "eval" of a synthetic 2-channel (mV, pA) gap-free recording of 256 MiB of samples over the
// HTTP bridge of a running voluk-server, against loading the same file alone in this process,
// and a full-window "react_to_zoom" after that eval. Goals: eval / load within 1.5, zoom / eval
// within 0.25. The Phase/* benchmarks time the steps of both commands in process, to show
// where the time goes.
//
//   bench_eval [--file <path>] [gbench flags]   (without --file a temporary file is written)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "file_option.hpp"
#include "load_loop.hpp"
#include "norvane/data/data_source.hpp"
#include "norvane/evaluator.hpp"
#include "testing/server_process.hpp"
#include "voluk/command_args.hpp"
#include "voluk/commands.hpp"
#include "voluk/implementations.hpp"

// After Eigen: <resolv.h>, which httplib.h includes, defines a macro _res that Eigen uses as
// a name.
#include <httplib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t data_bytes = bench::recording_bytes;

std::string recording_path;

bool write_recording(const std::string& path) {
  const auto spec = bench::two_channel_recording();
  const auto ec = abf::testing::write_abf2_file(spec, path);
  if (ec) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), ec.message().c_str());
  return !ec;
}

// voluk-server as a child process, and its bridge.
struct Server {
  std::unique_ptr<voluk::testing::ServerProcess> process;

  bool start(const fs::path& data_home) {
    std::string error;
    process = voluk::testing::ServerProcess::start(VOLUK_SERVER_BINARY, data_home, 60s, error);
    if (!process) std::fprintf(stderr, "%s\n", error.c_str());
    return process != nullptr;
  }
  void stop() { process.reset(); }

  httplib::Result post(const std::string& command, const std::string& body) const {
    const int port = process->port;
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(600);
    c.set_write_timeout(600);
    return c.Post(
        ("/ipc/" + command).c_str(),
        {{"X-Voluk-Token", process->token}, {"Host", "127.0.0.1:" + std::to_string(port)}}, body,
        "application/json");
  }
};

Server server;

std::string eval_body() {
  return Json{{"expr", "ds<" + recording_path + ">"}}.dump();
}
const std::string whole_window =
    Json{{"zoomInfo", {{"zoom", {{"start", 0}, {"end", 100}}}, {"in_percentage", true}}}}.dump();

void EvalOverHttp(benchmark::State& state) {
  const std::string body = eval_body();
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    auto res = server.post("eval", body);
    if (!res || res->status != 200) {
      state.SkipWithError(res ? res->body.substr(0, 200).c_str() : "no answer");
      return;
    }
    answer_bytes = res->body.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_bytes));
}

void LoadInProcess(benchmark::State& state) {
  bench::load_recording_loop(state, recording_path);
}

void ZoomWholeOverHttp(benchmark::State& state) {
  auto evaluated = server.post("eval", eval_body());
  if (!evaluated || evaluated->status != 200) {
    state.SkipWithError("eval failed before the zoom");
    return;
  }
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    auto res = server.post("react_to_zoom", whole_window);
    if (!res || res->status != 200 || res->body == "null") {
      state.SkipWithError(res ? res->body.substr(0, 200).c_str() : "no answer");
      return;
    }
    answer_bytes = res->body.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}

// The steps of "eval" and "react_to_zoom", in process, each timed on its own.
const norvane::Recording& loaded() {
  static const norvane::Recording r = [] {
    auto tree = norvane::parse_expression("ds<" + recording_path + ">");
    auto value = norvane::evaluate(std::move(*tree));
    return std::get<norvane::Recording>(std::move(*value));
  }();
  return r;
}

void PhaseParseAndEvaluate(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = norvane::parse_expression("ds<" + recording_path + ">");
    auto value = norvane::evaluate(std::move(*tree));
    if (!value) {
      state.SkipWithError("evaluation failed");
      return;
    }
    benchmark::DoNotOptimize(value->index());
  }
}
void PhaseRowMeans(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(norvane::recording_row_means(loaded()));
}
void PhaseRowStds(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(norvane::recording_row_stds(loaded()));
}
void PhasePlotWhole(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(voluk::plot_recording(loaded(), std::nullopt));
}
void PhasePlotWindowWhole(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(voluk::plot_recording(loaded(), voluk::ZoomInfo{{0.0, 100.0}, true}));
}
void PhaseSerialiseEvalAnswer(benchmark::State& state) {
  const auto response = voluk::eval_response_new(
      voluk::plot_recording(loaded(), std::nullopt), std::string("10kHz"),
      norvane::recording_row_means(loaded()), norvane::recording_row_stds(loaded()));
  for (auto _ : state) benchmark::DoNotOptimize(voluk::eval_response_serialize(response));
}
void PhaseEvalCommandInProcess(benchmark::State& state) {
  voluk::AppState app;
  const std::string expr = "ds<" + recording_path + ">";
  for (auto _ : state) {
    auto answer = voluk::respond_eval(voluk::eval(app, expr));
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer->first.size());
  }
}

// Not the program's code: what the two statistics tables would take with one mean pass shared
// by both and each row's sums reduced in parallel, deterministically (fixed grain).
double parallel_sum(const double* row, std::size_t n, double mean, bool squares) {
  return tbb::parallel_deterministic_reduce(
      tbb::blocked_range<std::size_t>(0, n, std::size_t{1} << 16), 0.0,
      [&](const tbb::blocked_range<std::size_t>& r, double acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const double d = row[i] - mean;
          acc += squares ? d * d : row[i];
        }
        return acc;
      },
      [](double left, double right) { return left + right; });
}

void BoundParallelMeansAndStds(benchmark::State& state) {
  const auto& r = std::get<norvane::GapFreeTwoUom>(loaded());
  for (auto _ : state) {
    for (const auto* group : {&r.first, &r.second}) {
      const auto& m = group->data.read();
      const auto n = static_cast<std::size_t>(m.cols());
      for (Eigen::Index i = 0; i < m.rows(); ++i) {
        const double mean = parallel_sum(m.row(i).data(), n, 0.0, false) / static_cast<double>(n);
        const double squares = parallel_sum(m.row(i).data(), n, mean, true);
        benchmark::DoNotOptimize(std::sqrt(squares / static_cast<double>(n - 1)));
      }
    }
  }
}

// Keeps the real time of each run, for the ratios printed at the end.
class Recorder : public benchmark::ConsoleReporter {
 public:
  Recorder() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration)
        seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e3;  // ms -> s
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

void ratio(const Recorder& r, const char* what, const std::string& a, const std::string& b,
           double goal) {
  const auto ia = r.seconds.find(a);
  const auto ib = r.seconds.find(b);
  if (ia == r.seconds.end() || ib == r.seconds.end()) return;
  const double q = ia->second / ib->second;
  std::printf("%-12s %.3f  (goal <= %.2f: %s)\n", what, q, goal, q <= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = bench::take_file_option(argc, argv, recording_path);
  const fs::path temp =
      fs::temp_directory_path() / ("voluk-bench-eval-" + std::to_string(::getpid()));
  fs::create_directories(temp / "data");
  bool written = false;
  if (recording_path.empty()) {
    recording_path = (temp / "recording.abf").string();
    if (!write_recording(recording_path)) return 1;
    written = true;
  }
  recording_path = fs::absolute(recording_path).string();
  if (!server.start(temp / "data")) {
    std::fprintf(stderr, "voluk-server did not start\n");
    fs::remove_all(temp);
    return 1;
  }

  const auto ms = benchmark::kMillisecond;
  benchmark::RegisterBenchmark("EvalOverHttp", EvalOverHttp)->Unit(ms)->UseRealTime()->MinTime(3);
  benchmark::RegisterBenchmark("LoadInProcess", LoadInProcess)->Unit(ms)->UseRealTime()->MinTime(3);
  benchmark::RegisterBenchmark("ZoomWholeOverHttp", ZoomWholeOverHttp)
      ->Unit(ms)
      ->UseRealTime()
      ->MinTime(3);
  using Phase = std::pair<const char*, void (*)(benchmark::State&)>;
  const Phase phases[] = {{"Phase/EvalCommandInProcess", PhaseEvalCommandInProcess},
                          {"Phase/ParseAndEvaluate", PhaseParseAndEvaluate},
                          {"Phase/RowMeans", PhaseRowMeans},
                          {"Phase/RowStds", PhaseRowStds},
                          {"Phase/PlotWhole", PhasePlotWhole},
                          {"Phase/PlotWindowWhole", PhasePlotWindowWhole},
                          {"Phase/SerialiseEvalAnswer", PhaseSerialiseEvalAnswer},
                          {"Bound/ParallelMeansAndStds", BoundParallelMeansAndStds}};
  for (const auto& [name, fn] : phases)
    benchmark::RegisterBenchmark(name, fn)->Unit(ms)->UseRealTime()->MinTime(1);

  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  server.stop();

  ratio(recorder, "eval/load", "EvalOverHttp", "LoadInProcess", 1.5);
  ratio(recorder, "zoom/eval", "ZoomWholeOverHttp", "EvalOverHttp", 0.25);
  if (written) fs::remove(recording_path);
  fs::remove_all(temp);
  return 0;
}

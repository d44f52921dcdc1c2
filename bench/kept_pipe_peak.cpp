// The peak memory of one step piped onto a recording kept as its 16-bit samples: made from the
// samples a run at a time (kept_pipe), or by the evaluator over the recording widened to doubles.
// One step per run of the program, so that each peak is its own.
//
//   bench_kept_pipe_peak FILE TAIL STEP kept|widened
//   e.g. bench_kept_pipe_peak big.abf "| only(V)" "psd(1024)" kept
// (bench_load --write big.abf writes a 256 MiB two-group recording.) Prints the kept bytes, the
// resident bytes before the step, the peak during it and the seconds it took.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "memory/memory.hpp"
#include "norvane/evaluator.hpp"
#include "norvane/kept_pipe.hpp"
#include "norvane/kept_value.hpp"
#include "tool_args.hpp"

namespace {

constexpr std::string_view usage =
    "usage: bench_kept_pipe_peak FILE TAIL STEP kept|widened\n"
    "  the peak memory of `ds<FILE> TAIL | STEP` over the kept samples or the widened doubles";

// A field of /proc/self/status in bytes.
long long status_bytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stoll(line.substr(field.size() + 1)) * 1024;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto exit = tools::options_exit(argc, argv, usage)) return *exit;
  if (argc != 5) return tools::usage_error(usage);
  const std::string file = argv[1];
  const std::string tail = argv[2];
  const std::string step = argv[3];
  const std::string_view mode = argv[4];
  if (mode != "kept" && mode != "widened") return tools::usage_error(usage);

  auto tree = norvane::parse_expression("ds<" + file + "> " + tail);
  auto step_tree = norvane::parse_expression("ds<x> | " + step);
  if (!tree || !step_tree || !step_tree->rhs || !step_tree->rhs->atom) {
    std::fprintf(stderr, "cannot parse the expression or the step\n");
    return 1;
  }
  std::optional<norvane::KeptRecording> k;
  {
    auto evaluated = norvane::evaluate_keeping(std::move(*tree));
    if (!evaluated || !evaluated->kept) {
      std::fprintf(stderr, "the expression keeps no samples\n");
      return 1;
    }
    k = std::move(evaluated->kept);
  }
  // Only the kept samples stay: what a later step starts from.
  memory::give_back();
  const norvane::Value arg = *step_tree->rhs->atom;
  const long long before = status_bytes("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts again from here

  const auto start = std::chrono::steady_clock::now();
  std::expected<norvane::Value, norvane::EvalError> out =
      mode == "kept" ? *norvane::kept_pipe(*k, arg)
                     : norvane::evaluate(norvane::Expr::binary(
                           step_tree->kind, norvane::Expr::leaf(norvane::Value{widen_kept(*k)}),
                           norvane::Expr::leaf(arg)));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long long peak = status_bytes("VmHWM:");
  std::printf("%s %s: %s\n", std::string(mode).c_str(), step.c_str(), out ? "value" : "error");
  std::printf("kept_bytes %llu\nrss_before %lld\npeak %lld\npeak_over_before %lld\nseconds %.3f\n",
              static_cast<unsigned long long>(norvane::kept_bytes(*k)), before, peak, peak - before,
              seconds);
  return 0;
}

// abf_dump FILE.abf: prints as JSON what the reader gives for a recording, with the keys of
// the reference files. Exit status 1 with a one-line reason on stderr when it is refused.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "abf/abf_v2.hpp"
#include "tool_args.hpp"

namespace {

nlohmann::json sweep_summary(const abf::SweepValues& v) {
  nlohmann::json s;
  s["points"] = v.size();
  nlohmann::json first = nlohmann::json::array();
  for (std::size_t i = 0; i < v.size() && i < 3; ++i) first.push_back(v[i]);
  s["first"] = first;
  s["last"] = v.empty() ? nlohmann::json(nullptr) : nlohmann::json(v.back());
  double sum = 0.0;
  for (float x : v) sum += x;
  const double mean = v.empty() ? 0.0 : sum / static_cast<double>(v.size());
  double sq = 0.0;
  for (float x : v) sq += (x - mean) * (x - mean);
  // NaN and infinity have no JSON form; nlohmann writes them as null.
  s["mean"] = v.empty() ? nlohmann::json(nullptr) : nlohmann::json(mean);
  s["std"] = v.size() < 2 ? nlohmann::json(nullptr)
                          : nlohmann::json(std::sqrt(sq / static_cast<double>(v.size() - 1)));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view usage = "usage: abf_dump FILE.abf";
  if (const auto status = tools::options_exit(argc, argv, usage)) return *status;
  if (argc != 2) return tools::usage_error(usage);
  const auto file = abf::abf_open(argv[1]);
  if (!file) {
    std::fprintf(stderr, "%s: %s\n", argv[1], abf::message(file.error()).c_str());
    return 1;
  }
  // The episode count comes from the file: a damaged one would mean billions of empty sweeps.
  // More sweeps than a channel has samples leaves every sweep but the last empty, which the
  // loader refuses too; such a count is refused here before anything is printed.
  for (const auto& [index, ch] : file->channels) {
    const std::size_t samples = ch.data ? ch.data->size() : 0;
    if (file->sweep_count > 1 && file->sweep_count > samples) {
      std::fprintf(stderr, "%s: %u sweeps, more than the %zu samples of channel %u\n", argv[1],
                   file->sweep_count, samples, index);
      return 1;
    }
  }
  nlohmann::json out;
  out["sample_rate_hz_float32"] = file->sample_rate;
  out["channel_count"] = file->channel_count;
  out["sweep_count"] = file->sweep_count;
  out["channels"] = nlohmann::json::array();
  for (const auto& [index, ch] : file->channels) {
    nlohmann::json c;
    c["index"] = index;
    c["name"] = ch.name;
    c["units"] = ch.units;
    c["scale"] = ch.scale;
    c["offset"] = ch.offset;
    c["sweeps"] = nlohmann::json::array();
    for (std::uint32_t s = 0; s < file->sweep_count; ++s) {
      const auto values = abf::channel_sweep(ch, s);
      if (values) c["sweeps"].push_back(sweep_summary(*values));
    }
    out["channels"].push_back(c);
  }
  std::cout << out.dump(1) << '\n';
  return 0;
}

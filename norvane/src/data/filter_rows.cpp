// Filtering rows and sweeps, each row through its own copy of the filter, in parallel.
#include "norvane/data/filter_rows.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace norvane {

void filter_row_next(std::span<const double> row, const iir::Filter& filter,
                     std::span<double> out) {
  // Started in the steady state of the row's own first sample; nothing passes between rows.
  iir::Filter copy = iir::filter_reset(filter, row.empty() ? 0.0 : row.front());
  iir::filter_process_into(copy, row, out);
}

namespace {

enum class RunState : std::uint8_t { Free, Writing, Written };

// The runs of one row, each written once: by a helper on the pool ahead of the filter, or by the
// filter itself when it gets there first. The writes fault in the row's fresh pages and widen
// its samples on cores that would otherwise wait, while the one sequential recursion runs.
class RunsAhead {
 public:
  RunsAhead(std::span<double> out, std::size_t run, const RowWriter& write)
      : out_(out),
        run_(run),
        count_((out.size() + run - 1) / run),
        state_(new std::atomic<RunState>[count_]),
        write_(write) {
    for (std::size_t k = 0; k < count_; ++k) state_[k].store(RunState::Free);
  }

  std::size_t count() const { return count_; }

  std::span<double> part(std::size_t k) const {
    const std::size_t from = k * run_;
    return out_.subspan(from, std::min(run_, out_.size() - from));
  }

  // Returns once run k is written, writing it here when nobody has taken it.
  void ready(std::size_t k) {
    std::atomic<RunState>& s = state_[k];
    for (;;) {
      RunState now = s.load(std::memory_order_acquire);
      if (now == RunState::Written) return;
      if (now == RunState::Free &&
          s.compare_exchange_strong(now, RunState::Writing, std::memory_order_acquire)) {
        write(k);
        s.store(RunState::Written, std::memory_order_release);
        return;
      }
      if (now == RunState::Writing) s.wait(RunState::Writing, std::memory_order_acquire);
    }
  }

  // A helper's share: the next runs nobody has taken, in order, until none is left. A write
  // that fails hands its run back to the filter, whose own write then fails on its thread.
  void help() noexcept {
    while (!stopped_.load(std::memory_order_relaxed)) {
      const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
      if (k >= count_) return;
      std::atomic<RunState>& s = state_[k];
      RunState free = RunState::Free;
      if (!s.compare_exchange_strong(free, RunState::Writing, std::memory_order_acquire)) continue;
      try {
        write(k);
      } catch (...) {
        stopped_.store(true, std::memory_order_relaxed);
        s.store(RunState::Free, std::memory_order_release);
        s.notify_all();
        return;
      }
      s.store(RunState::Written, std::memory_order_release);
      s.notify_all();
    }
  }

  void stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }

 private:
  // Any parallel work inside a write waits only for its own tasks: a thread that waited inside
  // it for another row's filter would hold up this run, and the filter that waits for it.
  void write(std::size_t k) {
    tbb::this_task_arena::isolate([&] { write_(k * run_, part(k)); });
  }

  std::span<double> out_;
  std::size_t run_;
  std::size_t count_;
  std::unique_ptr<std::atomic<RunState>[]> state_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopped_{false};
  const RowWriter& write_;
};

// Filtered samples handed to the pool at once: about 3 ms of the recursion.
constexpr std::size_t hand_over_samples = std::size_t{1} << 19;

}  // namespace

void filter_row_in_runs(std::span<double> out, const iir::Filter& filter, std::size_t run,
                        const RowWriter& write, std::size_t block, const BlockReader& filtered) {
  if (out.empty()) return;
  RunsAhead runs(out, std::max<std::size_t>(run, 1), write);
  // Isolated, the filter's thread waits for its own helpers alone and never takes up other work
  // between two runs of its row.
  tbb::this_task_arena::isolate([&] {
    tbb::task_group helpers;
    const std::size_t count = std::min(
        runs.count() - 1, static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
    for (std::size_t h = 0; h < count; ++h) helpers.run([&runs] { runs.help(); });
    // The blocks wholly filtered up to `end`, from block `next` on, handed to the pool a few
    // together: a task every few milliseconds lets the idle threads sleep between them.
    const std::size_t together =
        block == 0 ? 1 : std::max<std::size_t>(1, hand_over_samples / block);
    std::size_t next = 0;
    auto hand_over = [&](std::size_t end) {
      if (block == 0) return;
      const std::size_t whole = end == out.size() ? (end + block - 1) / block : end / block;
      if (whole - next < together && end != out.size()) return;
      for (std::size_t first = next; first < whole; first += together) {
        const std::size_t last = std::min(whole, first + together);
        helpers.run([&filtered, &out, block, first, last] {
          for (std::size_t b = first; b < last; ++b)
            filtered(b, out.subspan(b * block, std::min(block, out.size() - b * block)));
        });
      }
      next = whole;
    };
    try {
      runs.ready(0);
      // The state carried from run to run is the state of one pass over the row.
      iir::Filter copy = iir::filter_reset(filter, runs.part(0).front());
      for (std::size_t k = 0; k < runs.count(); ++k) {
        if (k > 0) runs.ready(k);
        const std::span<double> part = runs.part(k);
        iir::filter_process_into(copy, part, part);
        hand_over(static_cast<std::size_t>(part.data() + part.size() - out.data()));
      }
    } catch (...) {
      runs.stop();
      helpers.wait();
      throw;
    }
    helpers.wait();
  });
}

void filter_rows(const measurement::Matrix& in, const iir::Filter& filter,
                 measurement::Matrix& out) {
  const auto cols = static_cast<std::size_t>(in.cols());
  // Rows are independent and each writes only its own row, so any split gives the same bits.
  tbb::parallel_for(Eigen::Index{0}, in.rows(), [&](Eigen::Index r) {
    filter_row_next(std::span<const double>(in.row(r).data(), cols), filter,
                    std::span<double>(out.row(r).data(), cols));
  });
}

std::vector<std::vector<double>> filter_rows(const measurement::Measurement2D& matrix,
                                             const iir::Filter& filter) {
  const measurement::Matrix& in = matrix.data.read();
  const auto cols = static_cast<std::size_t>(in.cols());
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(in.rows()));
  for (Eigen::Index r = 0; r < in.rows(); ++r) {
    std::vector<double>& row = rows[static_cast<std::size_t>(r)];
    row.resize(cols);
    filter_row_next(std::span<const double>(in.row(r).data(), cols), filter, row);
  }
  return rows;
}

std::optional<measurement::Measurement2D> filter_measurement2d(measurement::Measurement2D matrix,
                                                               iir::Filter filter) {
  if (matrix.data->rows() == 0) return std::nullopt;
  if (matrix.data.unique()) {
    // Nobody else holds the samples: each row is filtered over itself, and no new array is
    // allocated or faulted in.
    measurement::Matrix& data = matrix.data.write();
    filter_rows(data, filter, data);
    return matrix;
  }
  const measurement::Matrix& data = matrix.data.read();
  measurement::Matrix out(data.rows(), data.cols());
  filter_rows(data, filter, out);
  return measurement::Measurement2D{measurement::SharedMatrix(std::move(out)), matrix.prefix,
                                    std::move(matrix.uom)};
}

std::optional<Sweep> filter_sweep_next(Sweep sweep, const iir::Filter& filter,
                                       const measurement::Measurement& sampling_rate) {
  auto m = filter_measurement2d(std::move(sweep.data), filter);
  if (!m) return std::nullopt;
  return Sweep{std::move(*m), sampling_rate};
}

std::vector<Sweep> filter_sweeps(SweepSet set, const iir::Filter& filter) {
  std::vector<std::optional<Sweep>> filtered(set.sweeps.size());
  tbb::parallel_for(std::size_t{0}, set.sweeps.size(), [&](std::size_t i) {
    filtered[i] = filter_sweep_next(std::move(set.sweeps[i]), filter, set.sampling_rate);
  });
  std::vector<Sweep> out;
  out.reserve(set.sweeps.size());
  for (auto& s : filtered)
    if (s) out.push_back(std::move(*s));
  return out;
}

}  // namespace norvane

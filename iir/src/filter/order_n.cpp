// One direct-form I section of any order, with its delay state.
#include "iir/order_n.hpp"

#include <algorithm>
#include <cstdint>

#include "kernel.hpp"
#include "memory/large_block.hpp"
#include "support/check.hpp"

namespace iir {
namespace {

// A broken section is a programming error no input can cause: stop rather than read
// outside the coefficient list.
void check(const OrderN& s) {
  VOLUK_CHECK(s.a && s.b, "Out of bounds access");
  const std::size_t n = s.a->size();
  VOLUK_CHECK(s.b->size() > n && s.x_history.size() == s.b->size() && s.y_history.size() == n,
              "Out of bounds access");
}

bool is_biquad(const OrderN& s) {
  return s.a->size() == 2 && s.b->size() == 3;
}

// Where a pass writes. The first pass of a call either appends to a reserved vector through
// a small buffer, so the output is written once instead of being zeroed first, or writes
// straight into a given array; and the inner loops make no calls (a call would push their
// state out of registers). Later passes overwrite in place; a pass's write position never
// runs ahead of its read position, so the output may also be the input itself.
class Sink {
 public:
  // Appends to *grow when it is given, else writes from out on.
  Sink(std::vector<double>* grow, double* out) : grow_(grow), out_(out) {}

  // f(in, dst, n) turns n inputs into n outputs written to dst in order.
  template <class F>
  void run(const double* in, std::size_t n, F f) {
    if (grow_ != nullptr) {
      constexpr std::size_t kBlock = 1024;
      double block[kBlock];
      for (std::size_t done = 0; done < n;) {
        const std::size_t m = n - done < kBlock ? n - done : kBlock;
        f(in + done, block, m);
        grow_->insert(grow_->end(), block, block + m);
        done += m;
      }
    } else {
      f(in, out_ + written_, n);
    }
    written_ += n;
  }

  void put(double y) {
    if (grow_ != nullptr) {
      grow_->push_back(y);
    } else {
      out_[written_] = y;
    }
    ++written_;
  }

 private:
  std::vector<double>* grow_;
  double* out_;
  std::size_t written_ = 0;
};

// Any shape: the recursion over the ring buffers.
void run_general(OrderN& s, const double* in, std::size_t count, Sink& sink) {
  const std::vector<double>& a = *s.a;
  const std::vector<double>& b = *s.b;
  const std::size_t n = a.size();
  sink.run(in, count, [&](const double* x, double* y, std::size_t m) {
    for (std::size_t i = 0; i < m; ++i) {
      s.x_history.push_front(x[i]);
      double acc = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        acc = (acc + b[j] * s.x_history[j]) - a[j] * s.y_history[j];
      }
      const double out = acc + b[n] * s.x_history[n];
      s.y_history.push_front(out);
      y[i] = out;
    }
  });
}

// A second-order section with its state in locals (or in the lanes of a vector). The sum
// keeps the recursion's order: ((0 + b0·x0 − a1·y1) + b1·x1 − a2·y2) + b2·x2.
template <class T>
struct Biquad {
  T b0, b1, b2, a1, a2;
  T x1, x2, x3, y1, y2;

  T step(T x0) {
    T acc = T{};
    acc = (acc + b0 * x0) - a1 * y1;
    acc = (acc + b1 * x1) - a2 * y2;
    const T y = acc + b2 * x2;
    x3 = x2;
    x2 = x1;
    x1 = x0;
    y2 = y1;
    y1 = y;
    return y;
  }
};

Biquad<double> load(const OrderN& s) {
  return {(*s.b)[0],      (*s.b)[1],      (*s.b)[2],      (*s.a)[0],      (*s.a)[1],
          s.x_history[0], s.x_history[1], s.x_history[2], s.y_history[0], s.y_history[1]};
}

void store(const Biquad<double>& q, OrderN& s) {
  s.x_history.push_front(q.x3);
  s.x_history.push_front(q.x2);
  s.x_history.push_front(q.x1);
  s.y_history.push_front(q.y2);
  s.y_history.push_front(q.y1);
}

void run_biquad(OrderN& s, const double* in, std::size_t count, Sink& sink) {
  Biquad<double> state = load(s);
  sink.run(in, count, [&state](const double* x, double* y, std::size_t m) {
    Biquad<double> q = state;
    for (std::size_t i = 0; i < m; ++i) y[i] = q.step(x[i]);
    state = q;
  });
  store(state, s);
}

// Two sections in the two lanes of one vector, the second two samples behind the first:
// one vector operation advances both recursions, and the second lane's input (the first
// section's output two steps back) is ready long before it is needed. Each lane performs
// exactly the scalar operations, so the bits are those of one section after the other.
using Lanes = double __attribute__((vector_size(16)));

struct Pipeline {
  Biquad<Lanes> v;
  double d1, d2;  // the first section's last two outputs, not yet fed to the second
};

Biquad<Lanes> pack(const Biquad<double>& p, const Biquad<double>& q) {
  return {Lanes{p.b0, q.b0}, Lanes{p.b1, q.b1}, Lanes{p.b2, q.b2}, Lanes{p.a1, q.a1},
          Lanes{p.a2, q.a2}, Lanes{p.x1, q.x1}, Lanes{p.x2, q.x2}, Lanes{p.x3, q.x3},
          Lanes{p.y1, q.y1}, Lanes{p.y2, q.y2}};
}

Biquad<double> lane(const Biquad<Lanes>& v, int i) {
  return {v.b0[i], v.b1[i], v.b2[i], v.a1[i], v.a2[i], v.x1[i], v.x2[i], v.x3[i], v.y1[i], v.y2[i]};
}

void run_biquad_pair(OrderN& first, OrderN& second, const double* in, std::size_t count,
                     Sink& sink) {
  Biquad<double> p = load(first);
  Biquad<double> q = load(second);
  if (count < 3) {
    for (std::size_t i = 0; i < count; ++i) sink.put(q.step(p.step(in[i])));
  } else {
    Pipeline state;
    state.d2 = p.step(in[0]);
    state.d1 = p.step(in[1]);
    state.v = pack(p, q);
    // Input k gives the output of sample k − 2.
    sink.run(in + 2, count - 2, [&state](const double* x, double* y, std::size_t m) {
      Pipeline s = state;
      for (std::size_t k = 0; k < m; ++k) {
        const Lanes out = s.v.step(Lanes{x[k], s.d2});
        s.d2 = s.d1;
        s.d1 = out[0];
        y[k] = out[1];
      }
      state = s;
    });
    p = lane(state.v, 0);
    q = lane(state.v, 1);
    sink.put(q.step(state.d2));
    sink.put(q.step(state.d1));
  }
  store(p, first);
  store(q, second);
}

}  // namespace

OrderN order_n_new(std::span<const double> a, std::span<const double> b) {
  VOLUK_CHECK(!a.empty(), "Out of bounds access");
  return OrderN{History(b.size()), History(a.size() - 1),
                std::make_shared<const std::vector<double>>(a.begin() + 1, a.end()),
                std::make_shared<const std::vector<double>>(b.begin(), b.end())};
}

std::vector<double> order_n_process(OrderN& section, std::span<const double> input) {
  std::vector<double> out;
  detail::run_sections(std::span(&section, 1), input, out);
  return out;
}

OrderN order_n_reset(OrderN section, double x0) {
  section.x_history.fill(x0);
  section.y_history.fill(x0);
  return section;
}

namespace detail {
namespace {

// The passes of the sections: the first from input into the sink, each later one in place over
// the output, which starts at `base` once the first pass has written it.
template <class Base>
void run_passes(std::span<OrderN> sections, std::span<const double> input, Sink first, Base base) {
  for (const OrderN& s : sections) check(s);
  const std::size_t count = input.size();
  const double* in = input.data();
  for (std::size_t l = 0; l < sections.size();) {
    Sink sink = l == 0 ? first : Sink(nullptr, base());
    OrderN& s = sections[l];
    if (is_biquad(s) && l + 1 < sections.size() && is_biquad(sections[l + 1])) {
      run_biquad_pair(s, sections[l + 1], in, count, sink);
      l += 2;
    } else if (is_biquad(s)) {
      run_biquad(s, in, count, sink);
      ++l;
    } else {
      run_general(s, in, count, sink);
      ++l;
    }
    in = base();
  }
}

}  // namespace

void run_sections(std::span<OrderN> sections, std::span<const double> input,
                  std::vector<double>& out) {
  out.reserve(input.size());
  // The vector's own memory, faulted in as huge pages: with 4 KiB pages the faults of a long
  // row cost about as much as filtering it.
  memory::large_block_advise(out.data(), out.capacity() * sizeof(double));
  if (sections.empty()) {
    out.assign(input.begin(), input.end());
    return;
  }
  run_passes(sections, input, Sink(&out, nullptr), [&out] { return out.data(); });
}

void run_sections(std::span<OrderN> sections, std::span<const double> input, double* out) {
  if (sections.empty()) {
    if (out != input.data()) std::copy(input.begin(), input.end(), out);
    return;
  }
  run_passes(sections, input, Sink(nullptr, out), [out] { return out; });
}

}  // namespace detail
}  // namespace iir

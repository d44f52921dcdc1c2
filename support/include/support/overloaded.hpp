#pragma once
// The visitor of std::visit built from one lambda per alternative.

namespace support {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang 16 (the fuzz tree) does not deduce aggregate template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace support

#pragma once
// The texts of a chart's numbers kept to be copied again: a double's JSON is the same text every
// time, and a large chart's numbers repeat (16-bit samples scaled, and the x values that the
// traces of a window share), so a number whose text is at hand is copied instead of formatted.
#include <tbb/enumerable_thread_specific.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory/large_block.hpp"
#include "voluk/serie.hpp"

namespace voluk {

// json_number's text of the double whose bits are `bits`; length 0 while it holds none (every
// such text has three characters at least), or for a text too long to be held.
struct NumberText {
  std::uint64_t bits = 0;
  char text[23] = {};
  std::uint8_t length = 0;
};

// The texts of the doubles one thread wrote last, by their bits: a table of fixed size in
// which a number takes the place of the one before it at its slot.
class RecentNumbers {
 public:
  // A table for some `numbers` numbers: as many slots, from 2^10 to 2^15 of them.
  explicit RecentNumbers(std::size_t numbers);
  // json_number(p, value), copied from the table when the value is in it.
  char* write(char* p, double value) noexcept;

 private:
  int shift_;  // 64 less the bits of a slot's index
  // From the allocator of large blocks: a table goes back to the system with its answer.
  std::vector<NumberText, memory::LargeBlockAllocator<NumberText>> table_;
};

// A table of recent numbers for each thread that writes a chart's series, made at its first
// number and kept from one batch of the chart's answer to the next.
class NumberTables {
 public:
  explicit NumberTables(std::size_t numbers)
      : tables_([numbers] { return RecentNumbers(numbers); }) {}
  RecentNumbers& local() { return tables_.local(); }

 private:
  tbb::enumerable_thread_specific<RecentNumbers> tables_;
};

// What the series of a chart, or of series [first, last) of it, are written with: a table of
// recent numbers for each writing thread.
struct ChartTexts {
  ChartTexts(const std::vector<Serie>& series, std::size_t first, std::size_t last);
  NumberTables tables;
};

// The same text as append_json(out, serie), every number written through `recent`.
void append_json(std::string& out, const Serie& serie, RecentNumbers& recent);

}  // namespace voluk

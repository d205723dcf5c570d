// Relation streams and materialisation of a stored table of 10^7 rows (a
// 64-bit integer column of 10^5 values and a 16-byte text column of 10^4):
// save and load in MB/s of stream bytes beside a plain write and read of
// the same bytes to a file, and materialisation of a view of every other
// row. Report save / plain write, load / plain read and the core count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/base/memory_stream.h"
#include "engine/exec/context.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/projected_relation.h"
#include "engine/exec/relation_stream.h"
#include "bench/int_text_table.h"

namespace {

using namespace qor::zo;
using namespace qor::zo::engine;

constexpr std::uint64_t kRows = 10'000'000;

using bench_table::IntTextDefinition;

// Built on the first call and kept for the whole process. The benchmarks call this before their
// timing loops, so generating the rows is not measured.
const std::shared_ptr<NormalRelation>& SharedTable() {
  static const auto table = bench_table::IntTextTable(kRows, 10000);
  return table;
}

const NormalRelation& Table() { return *SharedTable(); }

qor::vector<std::shared_ptr<Stream>> Streams() {
  qor::vector<std::shared_ptr<Stream>> streams;
  // One stream per column of the table, the integer column and the text column.
  for (int c = 0; c < 2; ++c) streams.push_back(std::make_shared<MemoryStream>());
  return streams;
}

std::uint64_t Bytes(const qor::vector<std::shared_ptr<Stream>>& streams) {
  std::uint64_t bytes = 0;
  for (const auto& s : streams) bytes += s->size();
  return bytes;
}

const qor::vector<std::shared_ptr<Stream>>& Saved() {
  // The table is saved once, and both the load and the plain file benchmark use these streams, so
  // they move the same bytes.
  static const auto streams = [] {
    auto s = Streams();
    qor::vector<BaseDynamicBitmap> nulls, used;
    SaveRelation(Context(), Table(), s, nulls, used);
    return s;
  }();
  return streams;
}

void Cores(benchmark::State& state) {
  // hardware_concurrency may return 0 where the count cannot be determined.
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

void BM_SaveRelation(benchmark::State& state) {
  const NormalRelation& table = Table();
  const Context ctx;
  auto streams = Streams();
  qor::vector<BaseDynamicBitmap> nulls, used;
  for (auto _ : state) SaveRelation(ctx, table, streams, nulls, used);
  // The size is read after the loop, once the streams hold a save, and is counted once for every
  // iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(streams)));
  Cores(state);
}

void BM_LoadRelation(benchmark::State& state) {
  const auto& streams = Saved();
  const Context ctx;
  qor::vector<qor::vector<std::uint64_t>> maps;
  for (auto _ : state) {
    // Each iteration loads into a new, empty table, and building it is kept off the clock.
    state.PauseTiming();
    auto dest = std::make_unique<NormalRelation>(IntTextDefinition());
    state.ResumeTiming();
    LoadRelation(ctx, streams, *dest, maps);
    state.PauseTiming();
    // Freed explicitly while the timer is paused; left to the end of the scope, the destructor
    // would run in timed code.
    dest.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(streams)));
  Cores(state);
}

// The same bytes written to and read back from a file.
void BM_PlainWriteRead(benchmark::State& state) {
  const bool reading = state.range(0) == 1;
  const auto& streams = Saved();
  // mkstemp overwrites the X's in place, so this must be a writable array; unlink later needs the
  // resulting name.
  char path[] = "/tmp/tv_relation_bench_XXXXXX";
  const int fd = mkstemp(path);
  std::vector<qor::basic_string<char>*> buffers;
  // The cast holds because Streams() creates nothing but MemoryStream objects. The pointers are
  // borrowed from the static streams, which outlive this function.
  for (const auto& s : streams) buffers.push_back(static_cast<MemoryStream&>(*s).GetBuffer());
  const auto write_all = [&] {
    // Rewinding makes each pass overwrite the same range instead of growing the file.
    lseek(fd, 0, SEEK_SET);
    for (auto* b : buffers) {
      // A short write aborts too, so every counted iteration has moved all its bytes.
      if (::write(fd, b->data(), b->size()) != static_cast<ssize_t>(b->size())) std::abort();
    }
  };
  std::vector<char> back(Bytes(streams));
  // Gives the read case its data, and means the timed writes go over a file already at full size.
  write_all();
  for (auto _ : state) {
    if (reading) {
      lseek(fd, 0, SEEK_SET);
      if (::read(fd, back.data(), back.size()) != static_cast<ssize_t>(back.size())) std::abort();
    } else {
      write_all();
    }
    benchmark::DoNotOptimize(back.data());
  }
  close(fd);
  unlink(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(streams)));
  Cores(state);
}

void BM_MaterializeView(benchmark::State& state) {
  auto every_other = std::make_shared<BaseDynamicBitmap>(kRows);
  // 0x5 is binary 0101, so every second bit is set. 10,000,000 rows fill exactly 156,250 64-bit
  // words, which selects 5,000,000 rows with no stray bits past the last row.
  for (std::uint64_t w = 0; w < every_other->word_count(); ++w) every_other->data()[w] = 0x5555555555555555ull;
  const auto view = std::make_shared<SelectedRelation>(SharedTable(), every_other);
  const Context ctx;
  for (auto _ : state) {
    state.PauseTiming();
    auto dest = std::make_unique<NormalRelation>(IntTextDefinition());
    state.ResumeTiming();
    Materialize(ctx, *view, dest.get());
    state.PauseTiming();
    dest.reset();
    state.ResumeTiming();
  }
  // Counts the rows of the source table, twice the number the view selects.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  Cores(state);
}

// Rates use wall-clock time, since the main thread's CPU time would leave out work done on other
// threads.
BENCHMARK(BM_SaveRelation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadRelation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MaterializeView)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

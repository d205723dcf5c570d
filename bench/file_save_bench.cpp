// A save of a stored table of 10^7 rows (a 64-bit integer column of 10^5
// values and a 16-byte text column of 10^6) through the default create
// stream callback, over the files of an earlier save, beside `cp` of the
// files it writes and `cp` followed by a flush of the copies to the disk
// (the save flushes each file before it takes the old one's place). Report
// save / cp and save / (cp + flush) and the core count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "bench/int_text_table.h"

namespace {

using namespace qor::zo;
using namespace qor::zo::engine;

constexpr std::uint64_t kRows = 10'000'000;
const std::string kFolder = "/tmp/tv_file_save_bench";

const NormalRelation& Table() {
  static const auto table = bench_table::IntTextTable(kRows, 1000000);
  return *table;
}

std::string File(const char* kind, int column) { return kFolder + "/src/" + kind + std::to_string(column); }

// One save of the table into kFolder/src through the default callback.
void Save() {
  static const CreateStreamFunction create = [] {
    CreateStreamFunction f = Database::SetCreateStream(nullptr);
    Database::SetCreateStream(f);
    return f;
  }();
  qor::vector<std::shared_ptr<Stream>> a, b, c;
  for (int i = 0; i < 2; ++i) {
    a.push_back(create(File("meta", i).c_str(), true));
    b.push_back(create(File("ids", i).c_str(), true));
    c.push_back(create(File("dict", i).c_str(), true));
  }
  Table().PersistentSave(a, b, c, nullptr);
  for (auto* streams : {&a, &b, &c}) {
    for (auto& s : *streams) s->close();
  }
}

void Prepare() {
  std::filesystem::create_directories(kFolder + "/src");
  std::filesystem::create_directories(kFolder + "/copy");
  Table();
  Save();  // the files a save goes over
}

std::uint64_t SavedBytes() {
  std::uint64_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(kFolder + "/src")) bytes += e.file_size();
  return bytes;
}

void BM_SaveThroughDefaultCallbacks(benchmark::State& state) {
  Prepare();
  for (auto _ : state) Save();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SavedBytes()));
}

void Copy(bool flush) {
  const std::string command = "cp " + kFolder + "/src/* " + kFolder + "/copy/" +
                              (flush ? " && sync " + kFolder + "/copy/*" : std::string());
  if (std::system(command.c_str()) != 0) std::abort();
}

void BM_CpOfTheFiles(benchmark::State& state) {
  Prepare();
  for (auto _ : state) Copy(false);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SavedBytes()));
}

void BM_CpAndFlushOfTheFiles(benchmark::State& state) {
  Prepare();
  for (auto _ : state) Copy(true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SavedBytes()));
}

BENCHMARK(BM_SaveThroughDefaultCallbacks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CpOfTheFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CpAndFlushOfTheFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

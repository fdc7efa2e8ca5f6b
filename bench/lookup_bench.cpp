// The index lookup against a plain sequential read of the same index: 1,000,000 entries, a name
// that is not there. The lookup should stay within twice the time of the plain read.
// Runs with DOSROOT unset, so that the temporary folder's host path is also its DOS path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/benchsupport.h"
#include "filebase/filebase.h"
#include "host/file.h"
#include "host/fileops.h"

namespace {

constexpr int indexentries = 1'000'000;

struct lookupboard {
  std::filesystem::path dir;
  std::string path;  // DOS form, ending in a backslash

  lookupboard() {
    dir = std::filesystem::temp_directory_path() / "stowit-lookup-bench";
    std::filesystem::create_directories(dir);
    path = dir.string() + "/";
    host::opensharedrwcreate(path + "FILEBASE.DAT");
    auto index = host::opensharedrwcreate(path + "FILEBASE.Z");
    if (!index || !host::truncateto(*index, 0)) return;
    std::vector<std::byte> block;
    block.reserve(4096 * filebase::fileindexrecordsize);
    std::uint64_t at = 0;
    for (int i = 0; i < indexentries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "Z%07d.ZIP", i);
      filebase::fileindexrecord e;
      e.file.set(name);
      e.id.set("UPLD");
      e.record = i;
      e.binarydate = 715134;
      auto bytes = filebase::encode(e);
      block.insert(block.end(), bytes.begin(), bytes.end());
      if (block.size() >= 4096 * filebase::fileindexrecordsize || i + 1 == indexentries) {
        host::writeat(*index, at, block);
        at += block.size();
        block.clear();
      }
    }
  }
  ~lookupboard() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

lookupboard& board() {
  static lookupboard b;
  return b;
}

void indexlookupmiss(benchmark::State& state) {
  if (host::environment("DOSROOT")) {
    state.SkipWithError("DOSROOT is set");
    return;
  }
  auto c = filebase::catalogue::open(board().path, "\\UP");
  if (!c) {
    state.SkipWithError("no file base");
    return;
  }
  for (auto _ : state) {
    bool found = c->findindexentry("ZMISSING.ZIP").found();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * indexentries *
                          static_cast<std::int64_t>(filebase::fileindexrecordsize));
}

void plainsequentialread(benchmark::State& state) {
  if (host::environment("DOSROOT")) {
    state.SkipWithError("DOSROOT is set");
    return;
  }
  std::vector<std::byte> buffer(65520);
  for (auto _ : state) {
    auto f = host::opensharedrw(board().path + "FILEBASE.Z");
    std::uint64_t at = 0;
    while (auto got = host::readat(*f, at, buffer)) {
      if (*got == 0) break;
      benchmark::DoNotOptimize(buffer.data());
      at += *got;
    }
  }
  state.SetBytesProcessed(state.iterations() * indexentries *
                          static_cast<std::int64_t>(filebase::fileindexrecordsize));
}

// The scan one entry at a time, as a reference for what the block reads save.
void entrybyentryread(benchmark::State& state) {
  if (host::environment("DOSROOT")) {
    state.SkipWithError("DOSROOT is set");
    return;
  }
  std::array<std::byte, filebase::fileindexrecordsize> entry;
  for (auto _ : state) {
    auto f = host::opensharedrw(board().path + "FILEBASE.Z");
    std::uint64_t at = 0;
    while (auto got = host::readat(*f, at, entry)) {
      if (*got == 0) break;
      benchmark::DoNotOptimize(entry.data());
      at += filebase::fileindexrecordsize;
    }
  }
}

}  // namespace

BENCHMARK(indexlookupmiss)->Unit(benchmark::kMillisecond);
BENCHMARK(plainsequentialread)->Unit(benchmark::kMillisecond);
BENCHMARK(entrybyentryread)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchsupport::ratioreporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  if (t.count("indexlookupmiss") && t.count("plainsequentialread")) {
    std::printf(
        "lookup %.2f ms, a plain read of the index %.2f ms: %.2fx (target: within 2x), on %u "
        "cores\n",
        t["indexlookupmiss"], t["plainsequentialread"],
        t["indexlookupmiss"] / t["plainsequentialread"], benchsupport::cores());
  }
  benchmark::Shutdown();
  return 0;
}

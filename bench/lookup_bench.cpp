// The index lookup against an index of 1,000,000 entries, a name that is not there. A run reads
// each index file once, at its first lookup (shown against a plain sequential read of the file
// and against reading it entry by entry); every later lookup reads only what was appended since,
// and should cost no more than 1.1x a lookup in an empty index. Also: a lookup after another
// handle has appended an entry, and the memory the names of the index take.
// Runs with DOSROOT unset, so that the temporary folder's host path is also its DOS path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bench/benchsupport.h"
#include "filebase/filebase.h"
#include "filebase/indexnames.h"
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
    if (auto empty = host::opensharedrwcreate(path + "FILEBASE.E")) host::truncateto(*empty, 0);
    if (auto growing = host::opensharedrwcreate(path + "FILEBASE.G")) host::truncateto(*growing, 0);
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

std::optional<filebase::catalogue> opencatalogue(benchmark::State& state) {
  if (host::environment("DOSROOT")) {
    state.SkipWithError("DOSROOT is set");
    return std::nullopt;
  }
  host::result<filebase::catalogue> c = filebase::catalogue::open(board().path, "\\UP");
  if (!c) {
    state.SkipWithError("no file base");
    return std::nullopt;
  }
  return std::move(*c);
}

// The first lookup of a run in the index: the whole file read, its names taken.
void firstlookup(benchmark::State& state) {
  if (!opencatalogue(state)) return;
  for (auto _ : state) {
    auto c = filebase::catalogue::open(board().path, "\\UP");
    bool found = c->findindexentry("ZMISSING.ZIP").found();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * indexentries *
                          static_cast<std::int64_t>(filebase::fileindexrecordsize));
}

// Every later lookup of the run, with nothing appended meanwhile: in the index of a million
// entries, and in an empty one.
void laterlookup(benchmark::State& state, const char* name) {
  auto c = opencatalogue(state);
  if (!c) return;
  c->findindexentry(name);
  for (auto _ : state) {
    bool found = c->findindexentry(name).found();
    benchmark::DoNotOptimize(found);
  }
}
void laterlookupmillion(benchmark::State& state) { laterlookup(state, "ZMISSING.ZIP"); }
void laterlookupempty(benchmark::State& state) { laterlookup(state, "EMISSING.ZIP"); }

// A later lookup after another handle appended one entry to the index.
void lookupafterappend(benchmark::State& state) {
  auto c = opencatalogue(state);
  if (!c) return;
  auto other = host::opensharedrw(board().path + "FILEBASE.G");
  if (!other) {
    state.SkipWithError("no index to append to");
    return;
  }
  filebase::fileindexrecord e;
  e.file.set("GNODE.ZIP");
  e.id.set("NODE");
  auto bytes = filebase::encode(e);
  std::uint64_t at = 0;
  c->findindexentry("GMISSING.ZIP");
  for (auto _ : state) {
    host::writeat(*other, at, bytes);
    at += bytes.size();
    bool found = c->findindexentry("GMISSING.ZIP").found();
    benchmark::DoNotOptimize(found);
  }
  host::truncateto(*other, 0);
}

// What the names of the million entries take.
void namesmemory(benchmark::State& state) {
  if (!opencatalogue(state)) return;
  std::string folder = board().dir.string() + "/";
  std::size_t bytes = 0;
  for (auto _ : state) {
    filebase::indexnames names;
    auto index = host::openreadonlyin(folder, "FILEBASE.Z");
    bool found = names.find(folder, "FILEBASE.Z", *index, "ZMISSING.ZIP").found;
    benchmark::DoNotOptimize(found);
    bytes = names.bytes();
  }
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["bytes_per_entry"] = static_cast<double>(bytes) / indexentries;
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

BENCHMARK(firstlookup)->Unit(benchmark::kMillisecond);
BENCHMARK(plainsequentialread)->Unit(benchmark::kMillisecond);
BENCHMARK(entrybyentryread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(laterlookupmillion)->Unit(benchmark::kMicrosecond);
BENCHMARK(laterlookupempty)->Unit(benchmark::kMicrosecond);
BENCHMARK(lookupafterappend)->Unit(benchmark::kMicrosecond);
BENCHMARK(namesmemory)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchsupport::ratioreporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  if (t.count("firstlookup") && t.count("plainsequentialread")) {
    std::printf(
        "first lookup of a run in 1,000,000 entries (the index read once): %.2fx a plain "
        "read, on %u cores\n",
        t["firstlookup"] / t["plainsequentialread"], benchsupport::cores());
  }
  if (t.count("laterlookupmillion") && t.count("laterlookupempty")) {
    std::printf(
        "later lookup in 1,000,000 entries: %.2fx one in an empty index (target <= 1.1x), on %u "
        "cores\n",
        t["laterlookupmillion"] / t["laterlookupempty"], benchsupport::cores());
  }
  std::error_code ignored;
  std::filesystem::remove_all(board().dir, ignored);
  benchmark::Shutdown();
  return 0;
}

// The CRC-32 that checks a ticketed file against its ticket's "Crc": zlib's against libdeflate's
// over bytes in memory, and the whole check of a file as the pass makes it (host::filecrc32,
// plain reads of 256 KB) against a mapping of the file. Sizes: 256 KB, the size of the archives
// in bench/throughput.sh, and 16 MB. Each prints MB/s; the ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/benchsupport.h"
#include "host/dospath.h"
#include "host/filecrc.h"
#include "tests/support/randombytes.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t small = 256 * 1024;
constexpr std::size_t large = 16 * 1024 * 1024;

void megabytespersecond(benchmark::State& state, std::size_t length) {
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * length / 1e6, benchmark::Counter::kIsRate);
}

void zlibcrc(benchmark::State& state, std::size_t length) {
  std::string data = testsupport::randombytes(length, 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }
  megabytespersecond(state, length);
}

void libdeflatecrc(benchmark::State& state, std::size_t length) {
  std::string data = testsupport::randombytes(length, 7);
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, data.data(), data.size()));
  megabytespersecond(state, length);
}

// A file in the temporary folder, in the page cache as a file just received is.
const fs::path& benchfile(std::size_t length) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "stowit-crc-bench";
    fs::create_directories(d);
    return d;
  }();
  static fs::path paths[2];
  fs::path& path = paths[length == small ? 0 : 1];
  if (path.empty()) {
    path = dir / (length == small ? "SMALL.ZIP" : "LARGE.ZIP");
    std::string data = testsupport::randombytes(length, 11);
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  return path;
}

void filecrc(benchmark::State& state, std::size_t length) {
  // The host layer takes DOS paths; the benchmark's folder is the working directory for it.
  const fs::path& path = benchfile(length);
  fs::current_path(path.parent_path());
  std::string name = path.filename().string();
  for (auto _ : state) {
    if (!host::filecrc32(name)) state.SkipWithError("not read");
  }
  megabytespersecond(state, length);
}

// The alternative not taken: a mapping, which pays a page fault for every 4 KB of a file that a
// plain read copies out of the page cache in one call.
void mappedcrc(benchmark::State& state, std::size_t length) {
  const fs::path& path = benchfile(length);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    benchmark::DoNotOptimize(libdeflate_crc32(0, map, length));
    ::munmap(map, length);
    ::close(fd);
  }
  megabytespersecond(state, length);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (auto [label, length] :
       {std::pair<const char*, std::size_t>{"256KB", small}, {"16MB", large}}) {
    std::string suffix = std::string("_") + label;
    benchmark::RegisterBenchmark(("zlib" + suffix).c_str(), zlibcrc, length);
    benchmark::RegisterBenchmark(("libdeflate" + suffix).c_str(), libdeflatecrc, length);
    benchmark::RegisterBenchmark(("filecrc32" + suffix).c_str(), filecrc, length);
    benchmark::RegisterBenchmark(("mapped" + suffix).c_str(), mappedcrc, length);
  }
  benchsupport::ratioreporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* label : {"256KB", "16MB"}) {
    std::string suffix = std::string("_") + label;
    auto& t = reporter.times;
    if (t.count("zlib" + suffix) && t.count("libdeflate" + suffix)) {
      std::printf(
          "%s: libdeflate %.1f us, zlib %.1f us: %.2fx as fast; plain reads %.1f us, a mapping "
          "%.1f us: %.2fx as fast, on %u cores\n",
          label, t["libdeflate" + suffix] / 1000, t["zlib" + suffix] / 1000,
          t["zlib" + suffix] / t["libdeflate" + suffix], t["filecrc32" + suffix] / 1000,
          t["mapped" + suffix] / 1000, t["mapped" + suffix] / t["filecrc32" + suffix],
          benchsupport::cores());
    }
  }
  fs::remove_all(fs::temp_directory_path() / "stowit-crc-bench");
  benchmark::Shutdown();
  return 0;
}

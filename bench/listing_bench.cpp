// The check that confirms a repack against the archive's own listing, on the repack benchmark's
// archive (bench/throughput.sh: an ARJ of 1.4 MB of random data and a 1.8 MB hex dump): reading
// the ARJ headers, walking what the unpack left, reading the new ZIP's central directory, and
// comparing the three. Printed at the end as the cost for the throughput run's 50 archives, to
// set beside that run's repack time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/content.h"
#include "archive/listing.h"
#include "bench/benchsupport.h"
#include "host/file.h"
#include "host/folderentries.h"
#include "host/hostfile.h"
#include "tests/support/randombytes.h"
#include "zip/zipentries.h"
#include "zip/zippack.h"

namespace {

namespace fs = std::filesystem;

// The folder the benchmarks share. ready stays false unless arj has packed and unpacked the pair
// and the ZIP has been written.
struct benchfiles {
  fs::path dir;
  bool ready = false;
};

// The static local builds the files once, at the first call, and later calls return the same set.
// Both benchmarks call this before their timed loop, so the set-up is not measured.
const benchfiles& files() {
  static const benchfiles made = [] {
    benchfiles f;
    f.dir = fs::temp_directory_path() / "stowit-listing-bench";
    fs::remove_all(f.dir);
    fs::create_directories(f.dir / "src");
    fs::create_directories(f.dir / "test");
    std::string data = testsupport::randombytes(1400000, 7);
    std::ofstream(f.dir / "src" / "DATA.BIN", std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    std::string dump;
    char line[8];
    // Each byte becomes three characters and every 32nd is followed by a newline: 600,000 * 3 +
    // 18,750 = 1,818,750 bytes, the 1.8 MB dump.
    std::string raw = testsupport::randombytes(600000, 8);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      std::snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(raw[i]));
      dump += line;
      if (i % 32 == 31) dump += '\n';
    }
    std::ofstream(f.dir / "src" / "DUMP.TXT", std::ios::binary)
        .write(dump.data(), static_cast<std::streamsize>(dump.size()));
    // The cd lets arj be given bare file names, and makes ../ONE.ARJ and ../test/ land in the
    // benchmark's folder. The && chain stops at the first step that fails, and that step's status
    // is what system() returns.
    std::string make = "cd '" + (f.dir / "src").string() +
                       "' && arj a -y -i ../ONE.ARJ DATA.BIN DUMP.TXT >/dev/null && arj x -y -i "
                       "../ONE.ARJ ../test/ >/dev/null";
    if (std::system(make.c_str()) != 0) return f;
    // The ZIP is packed from the files arj unpacked into test, not from src, under the bare names
    // the archive lists.
    std::vector<zipfile::zipsource> members{{(f.dir / "test" / "DATA.BIN").string(), "DATA.BIN"},
                                            {(f.dir / "test" / "DUMP.TXT").string(), "DUMP.TXT"}};
    f.ready = zipfile::packzip((f.dir / "ONE.ZIP").string(), members);
    return f;
  }();
  return made;
}

// The lambda holds f by reference, so the file stays open for as long as listarj is reading
// through it. A file that cannot be opened comes back as a refused listing with no members, which
// check() turns into false.
archive::listing listarchive(const fs::path& path) {
  auto f = host::openhostreadonly(path.string());
  if (!f) return {archive::refusal::unreadable, {}};
  return archive::listarj(
      [&](std::uint64_t at, std::span<std::byte> into) { return host::readat(*f, at, into); });
}

// The whole check as converttozip makes it.
bool check(const fs::path& dir) {
  archive::listing l = listarchive(dir / "ONE.ARJ");
  if (l.refused != archive::refusal::none) return false;
  archive::content expected = archive::contentof(l);
  archive::content unpacked;
  // A relative path: it is found only because listingcheck has made the benchmark's folder the
  // working directory. The archive and the ZIP are reached through dir instead.
  auto entries = host::entriesbelow("test");
  if (!entries) return false;
  for (const auto& e : *entries) {
    if (e.is == host::entrybelow::type::file) unpacked.addfile(e.path, e.size);
    if (e.is == host::entrybelow::type::folder) unpacked.addfolder(e.path);
  }
  auto zipped = zipfile::zipentries((dir / "ONE.ZIP").string());
  if (!zipped) return false;
  archive::content inzip;
  for (const auto& e : *zipped) inzip.addfile(e.name, e.size);
  // Both sides are compared with the ARJ's own listing, so the unpacked folder and the ZIP are not
  // compared with each other directly.
  return archive::compare(expected, unpacked) == archive::comparison::same &&
         archive::compare(expected, inzip) == archive::comparison::same;
}

void listingcheck(benchmark::State& state) {
  const benchfiles& f = files();
  // Done once before the loop, since check() looks for "test" in the working directory.
  if (!f.ready || ::chdir(f.dir.c_str()) != 0) {
    state.SkipWithError("arj or the pack failed");
    return;
  }
  for (auto _ : state) {
    if (!check(f.dir)) {
      state.SkipWithError("the check failed");
      break;
    }
  }
}

void headersonly(benchmark::State& state) {
  const benchfiles& f = files();
  for (auto _ : state) benchmark::DoNotOptimize(listarchive(f.dir / "ONE.ARJ"));
}

// The unit matters to main: the reporter keeps times in the unit set here, and the closing line
// prints them as microseconds.
BENCHMARK(listingcheck)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(headersonly)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchsupport::ratioreporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A filter on the command line may leave out either benchmark. Testing with count first also
  // avoids operator[] adding a zero entry and dividing by it. With 200 us per check, the last
  // figure is 50 * 200 / 1000 = 10 ms.
  if (reporter.times.count("listingcheck") && reporter.times.count("headersonly")) {
    std::printf(
        "listing check: %.1f us per archive, %.2fx reading the headers alone (%.1f us); %.2f ms "
        "for the throughput run's 50 archives, on %u cores\n",
        reporter.times["listingcheck"],
        reporter.times["listingcheck"] / reporter.times["headersonly"],
        reporter.times["headersonly"], 50 * reporter.times["listingcheck"] / 1000,
        benchsupport::cores());
  }
  // If the filter ran neither benchmark, files() builds the set here, only for it to be removed.
  fs::remove_all(files().dir);
  benchmark::Shutdown();
  return 0;
}

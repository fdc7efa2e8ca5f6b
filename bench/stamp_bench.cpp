// Stamping a ZIP comment in place against copying the same archive (and against libzip's
// rewrite): stamping touches only the end record, so it should cost a small part of one copy.
// STOWIT_BENCH_MB sets the archive's size (default 200).

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "zip/zipcomment.h"

namespace {

namespace fs = std::filesystem;

// Two texts of different length, 45 and 30 bytes, used in turn so that each stamp after the first
// replaces a comment with a different one, growing or shrinking the end of the file.
const std::string comments[2] = {"Stored by the Quorvale board\r\nCall 555-0100\r\n",
                                 "Stored by the Quorvale board\r\n"};

// A view, not a copy: the string must outlive the span. The comments above last for the whole
// program.
std::span<const std::byte> bytesof(const std::string& text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// A stored archive of incompressible members, made once in the temporary folder.
const fs::path& benchzip() {
  // Built at the first call, before that benchmark's timed loop, and shared by all three
  // benchmarks. Stamping and the libzip rewrite change its comment, so a later benchmark starts
  // with whichever comment was left.
  static const fs::path zip = [] {
    std::size_t megabytes = 200;
    if (const char* mb = std::getenv("STOWIT_BENCH_MB")) megabytes = std::strtoul(mb, nullptr, 10);
    fs::path dir = fs::temp_directory_path() / "stowit-stamp-bench";
    fs::create_directories(dir);
    fs::path path = dir / "BIG.ZIP";
    fs::remove(path);
    // A fixed seed gives the same archive contents on every run. It must not be zero, because the
    // shifts and XORs below would then yield zeros for ever. The state carries on from member to
    // member, so their data differ.
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    constexpr std::size_t membersize = 8u << 20;
    // The size is rounded down to whole members of 8 MB: 200 gives 25, and so does 201.
    std::size_t members = (megabytes << 20) / membersize;
    for (std::size_t m = 0; m < members; ++m) {
      fs::path part = dir / ("PART" + std::to_string(m) + ".BIN");
      std::vector<std::uint64_t> data(membersize / 8);
      for (auto& word : data) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        word = state;
      }
      std::ofstream(part, std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), membersize);
      // libzip only notes the source here and reads the file in zip_close, so each part has to
      // stay on disk until then. That is why the parts are removed in a second loop after the
      // close.
      zip_int64_t index = zip_file_add(archive, part.filename().c_str(),
                                       zip_source_file(archive, part.c_str(), 0, 0), 0);
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    zip_close(archive);
    for (std::size_t m = 0; m < members; ++m)
      fs::remove(dir / ("PART" + std::to_string(m) + ".BIN"));
    return path;
  }();
  return zip;
}

// The comment alternates on each turn, so no iteration stamps the text the previous one left.
void stampinplace(benchmark::State& state) {
  const fs::path& zip = benchzip();
  std::size_t turn = 0;
  for (auto _ : state) {
    if (zipfile::stampzipcomment(zip.string(), bytesof(comments[turn++ % 2])) !=
        zipfile::soundness::sound) {
      state.SkipWithError("not stamped in place");
      break;
    }
  }
  state.SetLabel(std::to_string(fs::file_size(zip) >> 20) + " MB");
}

// The baseline for the stamp: every iteration writes the whole archive over the same COPY.ZIP,
// which is removed after the timing.
void copyarchive(benchmark::State& state) {
  const fs::path& zip = benchzip();
  fs::path copy = zip.parent_path() / "COPY.ZIP";
  for (auto _ : state) fs::copy_file(zip, copy, fs::copy_options::overwrite_existing);
  fs::remove(copy);
}

// Setting the comment changes only libzip's record in memory. The file is written in zip_close, so
// the close has to be inside the timed loop.
void libziprewrite(benchmark::State& state) {
  const fs::path& zip = benchzip();
  std::size_t turn = 0;
  for (auto _ : state) {
    int error = 0;
    zip_t* archive = zip_open(zip.c_str(), 0, &error);
    const std::string& comment = comments[turn++ % 2];
    zip_set_archive_comment(archive, comment.data(), static_cast<zip_uint16_t>(comment.size()));
    zip_close(archive);
  }
}

// Milliseconds, as main prints them. The two slow benchmarks have a fixed number of iterations
// instead of a minimum time.
BENCHMARK(stampinplace)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(copyarchive)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(libziprewrite)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchsupport::ratioreporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both times are needed for the share, and a filter may have left one out. For example, 0.5 ms
  // against 100 ms prints as 0.500%.
  if (reporter.times.count("stampinplace") && reporter.times.count("copyarchive")) {
    std::printf(
        "stamping in place %.3f ms, copying the archive %.1f ms: %.3f%% of it (target: under "
        "5%%), on %u cores\n",
        reporter.times["stampinplace"], reporter.times["copyarchive"],
        100.0 * reporter.times["stampinplace"] / reporter.times["copyarchive"],
        benchsupport::cores());
  }
  // Removes the whole folder, archive included. If no benchmark ran, benchzip() first builds the
  // archive here.
  fs::remove_all(benchzip().parent_path());
  benchmark::Shutdown();
  return 0;
}

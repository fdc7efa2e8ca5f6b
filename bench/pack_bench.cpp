// Packing the repack's typical pair, a 1.8 MB hex-dump text and 1.4 MB of random data, into a new
// ZIP: the parallel zipwriter (libdeflate, level 6) against the libzip path pkzip used before it
// (zlib, level 6). The repack must cost within 1.1x of unpacking and Info-ZIP's zip -6, and within
// 1.5x of the unpack alone (bench/throughput.sh); libzip alone was slower than zip -6, so the
// writer has to beat libzip by that margin. The writer stores the random data without deflating
// it (zip/incompressible.h), as libzip does once it has. The speedup is printed at the end.

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "tests/support/randombytes.h"
#include "zip/zipwriter.h"

namespace {

namespace fs = std::filesystem;

using testsupport::randombytes;

// xxd's layout: offset, eight groups of two bytes, the bytes as text.
std::string hexdump(std::size_t length) {
  std::string raw = randombytes(length / 4 + 16, 0x5eed);
  std::string text;
  char field[16];
  for (std::size_t at = 0; text.size() < length; at += 16) {
    std::snprintf(field, sizeof field, "%08zx:", at);
    text += field;
    std::string ascii;
    for (std::size_t i = 0; i < 16; ++i) {
      auto c = static_cast<unsigned char>(raw[(at + i) % raw.size()]);
      std::snprintf(field, sizeof field, i % 2 == 0 ? " %02x" : "%02x", c);
      text += field;
      ascii += c >= 32 && c < 127 ? static_cast<char>(c) : '.';
    }
    text += "  " + ascii + "\n";
  }
  text.resize(length);
  return text;
}

struct benchfiles {
  fs::path dir;
  std::vector<zipfile::zipsource> members;
  std::uint64_t bytes = 0;
};

const benchfiles& files() {
  static const benchfiles made = [] {
    benchfiles f;
    f.dir = fs::temp_directory_path() / "stowit-pack-bench";
    fs::create_directories(f.dir / "test");
    const std::pair<const char*, std::string> data[] = {{"DATA.BIN", randombytes(1468006, 42)},
                                                        {"DUMP.TXT", hexdump(1887437)}};
    for (const auto& [name, bytes] : data) {
      fs::path file = f.dir / "test" / name;
      std::ofstream(file, std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      f.members.push_back({file.string(), name});
      f.bytes += bytes.size();
    }
    return f;
  }();
  return made;
}

void zipwriter(benchmark::State& state) {
  const benchfiles& f = files();
  fs::path zip = f.dir / "WRITER.ZIP";
  for (auto _ : state) {
    fs::remove(zip);
    if (zipfile::writenewzip(zip.string(), f.members) != zipfile::zipwrite::written) {
      state.SkipWithError("not written");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  state.SetLabel(std::to_string(fs::file_size(zip)) + " bytes, " +
                 std::to_string(benchsupport::cores()) + " cores");
}

// The calls pkzip makes of libzip.
void libzip(benchmark::State& state) {
  const benchfiles& f = files();
  fs::path zip = f.dir / "LIBZIP.ZIP";
  for (auto _ : state) {
    fs::remove(zip);
    int error = 0;
    zip_t* archive = zip_open(zip.c_str(), ZIP_CREATE, &error);
    for (const auto& m : f.members) {
      zip_int64_t index =
          zip_file_add(archive, m.name.c_str(), zip_source_file(archive, m.file.c_str(), 0, 0),
                       ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    }
    if (zip_close(archive) != 0) {
      zip_discard(archive);
      state.SkipWithError("not written");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  state.SetLabel(std::to_string(fs::file_size(zip)) + " bytes");
}

// Real time: the writer's work is on its threads, and the main thread's own time would run the
// benchmark for many times its two seconds.
BENCHMARK(zipwriter)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(libzip)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchsupport::ratioreporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.times.count("zipwriter") && reporter.times.count("libzip")) {
    std::printf("zipwriter %.1f ms, libzip %.1f ms: %.2fx as fast on %u cores\n",
                reporter.times["zipwriter"], reporter.times["libzip"],
                reporter.times["libzip"] / reporter.times["zipwriter"], benchsupport::cores());
  }
  fs::remove_all(files().dir);
  benchmark::Shutdown();
  return 0;
}

// The exhaustive identity check of the table-driven row conversions against their plain
// definition (tests/entry/colour_reference.h): every one of the 2^24 RGB and Lab inputs and the
// 2^32 CMYK inputs at 8 bits, and at 16 bits a dense grid of every channel, each channel swept
// through all 65536 values against the boundary values of the others, and random pixels. The
// 8-bit spaces are checked with the vector paths on and off. Not a benchmark and not part of the test suite
// (it takes minutes); run it by hand:
//   build/bench/colour_identity_check [threads]
// It prints the pixels checked and the first mismatch of each conversion, and exits 1 when any
// pixel differs. Relies on tests/entry/colour_identity.h.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "entry/colour_identity.h"

namespace {

using colour_identity::Checker;
using colour_identity::Conversion;

struct Totals {
  uint64_t checked = 0, mismatches = 0;
  std::vector<int> input, fast, reference;
};

// Runs `work(checker, part, parts)` on `threads` threads and sums what they found.
template <typename T, typename Work>
Totals RunParts(const Conversion<T>* c, int threads, Work work) {
  std::vector<Checker<T>*> checkers;
  std::vector<std::thread> pool;
  for (int part = 0; part < threads; ++part) checkers.push_back(new Checker<T>(c));
  for (int part = 0; part < threads; ++part)
    pool.emplace_back([&, part] {
      work(checkers[size_t(part)], part, threads);
      checkers[size_t(part)]->Flush();
    });
  for (auto& t : pool) t.join();
  Totals sum;
  for (Checker<T>* k : checkers) {
    sum.checked += k->checked;
    if (k->mismatches && !sum.mismatches) {
      sum.input.assign(k->firstInput.begin(), k->firstInput.end());
      sum.fast.assign(k->firstFast.begin(), k->firstFast.end());
      sum.reference.assign(k->firstReference.begin(), k->firstReference.end());
    }
    sum.mismatches += k->mismatches;
    delete k;
  }
  return sum;
}

bool Report(const char* name, const char* what, const Totals& t, double seconds) {
  std::printf("%-14s %-44s %12llu pixels  %6.1f s  %s\n", name, what,
              static_cast<unsigned long long>(t.checked), seconds,
              t.mismatches ? "MISMATCH" : "identical");
  if (t.mismatches) {
    std::printf("    %llu pixels differ; first (", static_cast<unsigned long long>(t.mismatches));
    for (int v : t.input) std::printf(" %d", v);
    std::printf(" ) gives (");
    for (int v : t.fast) std::printf(" %d", v);
    std::printf(" ) against (");
    for (int v : t.reference) std::printf(" %d", v);
    std::printf(" )\n");
  }
  std::fflush(stdout);
  return t.mismatches == 0;
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 2;
  bool ok = true;

  // ---- 8 bits: every input ----
  for (const bool vector : {true, false}) {
    _SetColourConvertVectorPaths(vector);
    const char* paths = vector ? "vector paths on" : "vector paths off";
    for (const Conversion<uint8_t>& c : colour_identity::kEightBit) {
      const auto t0 = std::chrono::steady_clock::now();
      Totals t;
      char what[96];
      if (c.in == 3) {
        t = RunParts(&c, threads, [](Checker<uint8_t>* k, int part, int parts) {
          for (uint32_t v = uint32_t(part) * 65536u; v < (1u << 24); v += uint32_t(parts) * 65536u)
            for (uint32_t w = v; w < v + 65536u; ++w) {
              const uint8_t px[3] = {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
              k->Add(px);
            }
        });
        std::snprintf(what, sizeof what, "all 2^24 inputs, %s", paths);
      } else {
        t = RunParts(&c, threads, [](Checker<uint8_t>* k, int part, int parts) {
          for (uint32_t K = uint32_t(part); K < 256; K += uint32_t(parts))
            for (uint32_t w = 0; w < (1u << 24); ++w) {
              const uint8_t px[4] = {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(K)};
              k->Add(px);
            }
        });
        std::snprintf(what, sizeof what, "all 2^32 inputs, %s", paths);
      }
      ok &= Report(c.name, what, t, Since(t0));
    }
  }
  _SetColourConvertVectorPaths(true);

  // ---- 16 bits: a dense grid, full sweeps against the boundaries, random pixels ----
  const std::vector<uint16_t> edges = colour_identity::SixteenBitBoundaries();
  for (const Conversion<uint16_t>& c : colour_identity::kSixteenBit) {
    const auto t0 = std::chrono::steady_clock::now();
    const int in = c.in;
    Totals t = RunParts(&c, threads, [&edges, in](Checker<uint16_t>* k, int part, int parts) {
      // The grid: every channel in steps of 129 (3 channels) or 1031 (4), and 65535.
      const std::vector<uint16_t> grid = colour_identity::Steps<uint16_t>(65535, in == 3 ? 129 : 1031);
      std::vector<std::vector<uint16_t>> sets(size_t(in), grid);
      sets[0].clear();
      for (size_t i = size_t(part); i < grid.size(); i += size_t(parts)) sets[0].push_back(grid[i]);
      if (!sets[0].empty()) colour_identity::AddCombinations(k, sets);
      // Each channel through all 65536 values against the boundary values of the others (for
      // CMYK, against a few values of the others and black in steps of 1031).
      for (int ch = 0; ch < in; ++ch) {
        std::vector<std::vector<uint16_t>> one(size_t(in), edges);
        if (in == 4) {
          one.assign(4, {0, 1, 16384, 32767, 32768, 65535});
          one[3] = colour_identity::Steps<uint16_t>(65535, 1031);
        }
        one[size_t(ch)].clear();
        for (uint32_t v = uint32_t(part); v < 65536; v += uint32_t(parts)) one[size_t(ch)].push_back(uint16_t(v));
        colour_identity::AddCombinations(k, one);
      }
      colour_identity::Random r;
      r.s ^= uint64_t(part + 1) * 0x2545F4914F6CDD1Dull;
      for (int n = 0; n < 20000000 / parts; ++n) {
        uint16_t px[4];
        for (int j = 0; j < 4; ++j) {
          const uint32_t v = r.Next();
          px[j] = uint16_t(n % 8 ? v % 32769 : v & 0xFFFF);
        }
        k->Add(px);
      }
    });
    ok &= Report(c.name, "grid, full sweeps x boundaries, 20M random", t, Since(t0));
  }
  std::printf("%s\n", ok ? "all conversions identical to their definition" : "MISMATCHES FOUND");
  return ok ? 0 : 1;
}

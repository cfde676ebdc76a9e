// Helpers for tests that run filters through the host driver: documents filled from functions
// or vectors, a fixture whose runs use the test's temporary preferences folder, and readers of
// the second image's files.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "host/host_driver.h"
#include "support/fixtures.h"

// A document of the given geometry whose sample (x, y, plane) is f(x, y, plane).
inline HostDocument MakeDocument(int16_t mode, int16_t depth, int16_t planes, int16_t width,
                                 int16_t height,
                                 const std::function<uint8_t(int, int, int)>& f = nullptr) {
  HostDocument doc;
  EXPECT_EQ(HostMakeDocument(mode, depth, planes, width, height, &doc), noErr);
  if (f && depth == 8)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int p = 0; p < planes; ++p) *HostDocumentSample(&doc, x, y, p) = f(x, y, p);
  return doc;
}

// A document of any depth whose sample (x, y, plane) is f(x, y, plane) (HostSetSample: 8 and
// 16-bit samples truncated, 32-bit samples as floats).
inline HostDocument MakeDocumentOf(int16_t mode, int16_t depth, int16_t planes, int16_t width,
                                   int16_t height, const std::function<double(int, int, int)>& f) {
  HostDocument doc;
  EXPECT_EQ(HostMakeDocument(mode, depth, planes, width, height, &doc), noErr);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int p = 0; p < planes; ++p) HostSetSample(&doc, x, y, p, f(x, y, p));
  return doc;
}

// A copy of every byte of the document.
inline std::vector<uint8_t> DocumentBytes(const HostDocument& doc) {
  return std::vector<uint8_t>(doc.pixels, doc.pixels + size_t(doc.rowBytes) * doc.height);
}

// Sets the document's bytes from a vector of the same size.
inline void SetDocumentBytes(HostDocument* doc, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(bytes.size(), size_t(doc->rowBytes) * doc->height);
  std::memcpy(doc->pixels, bytes.data(), bytes.size());
}

// The (done, total) pairs of a run log.
inline std::vector<std::pair<int32_t, int32_t>> ProgressOf(const HostRunLog& log) {
  std::vector<std::pair<int32_t, int32_t>> v;
  for (int32_t i = 0; i < log.progressCount; ++i) v.emplace_back(log.progress[i].done, log.progress[i].total);
  return v;
}

// The progress a pass of H rows reports: reading (r, 6H), the operation's DoProgress(r, H) for
// each of `operated` rows as (H + 4r, 6H), writing (5H + r, 6H).
inline std::vector<std::pair<int32_t, int32_t>> PassProgress(int32_t H, int32_t operated) {
  std::vector<std::pair<int32_t, int32_t>> v;
  for (int32_t r = 0; r < H; ++r) v.emplace_back(r, 6 * H);
  for (int32_t r = 0; r < operated; ++r) v.emplace_back(H + 4 * r, 6 * H);
  for (int32_t r = 0; r < H; ++r) v.emplace_back(5 * H + r, 6 * H);
  return v;
}

// A test whose filter runs use the temporary preferences folder; run logs are freed on tear-down.
class HostRunTest : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    options = HostDefaultRunOptions();
    options.preferencesFolder = prefsDir.c_str();
    std::memset(&log, 0, sizeof(log));
  }
  void TearDown() override {
    HostFreeRunLog(&log);
    TempPrefsTest::TearDown();
  }
  // Runs a filter with `options`, the log freed first.
  OSErr Run(HostPlugin* plugin, HostDocument* doc) {
    HostFreeRunLog(&log);
    return HostRunFilter(plugin, doc, &options, &log);
  }
  // The pixel bytes of a second image's file (after its 6-byte header), and the header.
  std::vector<uint8_t> FileBody(const char* name) {
    auto f = ReadFileBytes(PrefsPath(name));
    return f.size() < 6 ? std::vector<uint8_t>() : std::vector<uint8_t>(f.begin() + 6, f.end());
  }
  // The native 16-bit samples of the 16-bit copy's file (after its header).
  std::vector<uint16_t> FileBody16(const char* name) {
    const auto b = FileBody(name);
    std::vector<uint16_t> v(b.size() / 2);
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
  }
  std::vector<int16_t> FileHeader(const char* name) {
    auto f = ReadFileBytes(PrefsPath(name));
    std::vector<int16_t> h(3, -1);
    if (f.size() >= 6) std::memcpy(h.data(), f.data(), 6);
    return h;
  }

  HostRunOptions options;
  HostRunLog log;
};

#ifdef MASKKIT_PLUGIN_OVERLAY
// A run test with the built overlay, store and discard plug-ins loaded.
class LoadedPluginsTest : public HostRunTest {
 protected:
  void SetUp() override {
    HostRunTest::SetUp();
    ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_OVERLAY, &overlay), noErr) << HostLoadError();
    ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_STORE, &store), noErr) << HostLoadError();
    ASSERT_EQ(HostLoadPlugin(MASKKIT_PLUGIN_DISCARD, &discard), noErr) << HostLoadError();
  }
  void TearDown() override {
    HostUnloadPlugin(&overlay);
    HostUnloadPlugin(&store);
    HostUnloadPlugin(&discard);
    HostRunTest::TearDown();
  }
  HostPlugin overlay{}, store{}, discard{};
};
#endif

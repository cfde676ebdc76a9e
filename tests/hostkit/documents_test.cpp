// The one run over a picture every host makes, with the built plug-ins: over the picture's own
// pixels or over rows the host keeps, with the selection copied or lent, and under a mask with
// the blend; the whole run a caller asks for by a library, with every refusal in the host layer's
// sentences; and plug-ins found in folders and kept loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hostkit/documents.h"
#include "hostkit/plugins.h"
#include "support/fixtures.h"

namespace {

// Fills the picture row by row, one byte per pixel, so pixel (x, y) lies at y * w + x. `value` is
// a plain function pointer: the lambdas passed here must capture nothing. Fields not set here keep
// the defaults of Picture.
Picture Grey(int32_t w, int32_t h, uint8_t (*value)(int32_t x, int32_t y)) {
  Picture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.pixels[size_t(y * w + x)] = value(x, y);
  return p;
}

// Rows a host keeps in a buffer of its own, as a file-backed host keeps them in a file.
struct KeptRows {
  std::vector<uint8_t> bytes;
  size_t rowBytes;
};
// Copies `count` whole rows starting at `top`; `context` is the KeptRows given as the third member
// of HostRowSource. With rowBytes 37, top 2 and count 3, bytes 74 to 184 are copied. There is no
// bounds check, so the rows asked for must lie inside the buffer.
OSErr FetchKept(void* context, int32_t top, int32_t count, uint8_t, uint8_t* rows) {
  auto* k = static_cast<KeptRows*>(context);
  std::memcpy(rows, k->bytes.data() + size_t(top) * k->rowBytes, size_t(count) * k->rowBytes);
  return noErr;
}
// Writes back into the buffer FetchKept reads, so after a run `bytes` holds the result in place of
// the source rows.
OSErr StoreKept(void* context, int32_t top, int32_t count, const uint8_t* rows) {
  auto* k = static_cast<KeptRows*>(context);
  std::memcpy(k->bytes.data() + size_t(top) * k->rowBytes, rows, size_t(count) * k->rowBytes);
  return noErr;
}

// SetUp stores a second image in prefsDir, which the overlay runs in both tests combine with
// `photo`.
class DocumentsTest : public TempPrefsTest {
 protected:
  void SetUp() override {
    TempPrefsTest::SetUp();
    // The remainder by 255 gives 0 to 254, so 255 occurs only in columns 0, 8, 16, 24 and 32.
    photo = Grey(37, 23, [](int32_t x, int32_t y) { return uint8_t(x % 8 == 0 ? 255 : (x * 7 + y * 3) % 255); });
    // Blocks 4 wide and 3 high, white on every third diagonal: block (0,0) is white, (1,0) and
    // (2,0) black, (3,0) white again. The size is that of `photo`.
    Picture mark = Grey(37, 23, [](int32_t x, int32_t y) { return uint8_t((x / 4 + y / 3) % 3 == 0 ? 255 : 0); });
    const FilterRunRequest store{MASKKIT_PLUGIN_STORE, "store", prefsDir, nullptr, nullptr, nullptr};
    // A fatal failure here keeps the test body from running, so no test works without the stored
    // image.
    ASSERT_EQ(RunFilterWithSettings(&store, &mark, nullptr).kind, kHostDone);
    options = HostDefaultRunOptions();
    // Only the pointer is kept, so prefsDir must not be changed or destroyed while `options` is in
    // use.
    options.preferencesFolder = prefsDir.c_str();
  }
  // The lock covers only the lookup and is released on return. EXPECT is used because ASSERT
  // cannot return from a function with a result; callers that need the plug-in check for null.
  HostPlugin* Overlay() {
    std::lock_guard<std::mutex> hold(HostProcessLock());
    HostPlugin* plugin = nullptr;
    EXPECT_EQ(LoadedPlugin(MASKKIT_PLUGIN_OVERLAY, &plugin), noErr);
    return plugin;
  }
  Picture photo;
  HostRunOptions options;
};

TEST_F(DocumentsTest, OneRunOverPixelsOrKeptRowsWithTheMaskCopiedOrLent) {
  std::vector<uint8_t> mask(size_t(photo.width) * size_t(photo.height));
  // Since 37 leaves 1 when divided by 3, the pattern of full, half and zero shifts one column per
  // row: pixel (1,0) and pixel (0,1) both get 128.
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = i % 3 == 0 ? 255 : i % 3 == 1 ? 128 : 0;
  // Top, left, bottom, right: rows 2 to 19 and columns 3 to 29. The rectangles of the library test
  // below are x, y, width, height instead.
  const Rect rect{2, 3, 20, 30};
  HostPlugin* overlay = Overlay();
  ASSERT_NE(overlay, nullptr);

  Picture copied = photo;
  const PictureRun withCopy{&rect, mask.data(), false, nullptr};
  ASSERT_EQ(RunDocumentOverPicture(overlay, &options, &withCopy, &copied), noErr);
  // Without a visible change, the equalities that follow would also hold for runs that did
  // nothing.
  EXPECT_NE(copied.pixels, photo.pixels);
  Picture lent = photo;
  const PictureRun withLoan{&rect, mask.data(), true, nullptr};
  ASSERT_EQ(RunDocumentOverPicture(overlay, &options, &withLoan, &lent), noErr);
  EXPECT_EQ(lent.pixels, copied.pixels);
  EXPECT_EQ(mask[0], 255);  // the lent mask is the host's and stays as it was
  // The same run over rows the host keeps: the picture only describes them.
  KeptRows kept{photo.pixels, photo.RowBytes()};
  const HostRowSource source{FetchKept, StoreKept, &kept};
  Picture shape = photo;
  // With no pixels in the picture, the result can only come through the fetch and store calls.
  shape.pixels.clear();
  const PictureRun overRows{&rect, mask.data(), true, &source};
  ASSERT_EQ(RunDocumentOverPicture(overlay, &options, &overRows, &shape), noErr);
  EXPECT_EQ(kept.bytes, copied.pixels);

  // RunFilterOnPicture: the same run, then the blend under the mask.
  Picture blended = photo;
  ASSERT_EQ(RunFilterOnPicture(overlay, &options, mask, &rect, &blended), noErr);
  // Starts from the result of the first run, so equality shows that RunFilterOnPicture adds just
  // the blend with the original.
  Picture expected = copied;
  BlendUnderMask(photo, mask, &expected);
  EXPECT_EQ(blended.pixels, expected.pixels);
  // A mask of another size, and a picture the interface has no document for, are refused.
  Picture untouched = photo;
  // Three mask bytes against 37 * 23 = 851 pixels.
  EXPECT_EQ(RunFilterOnPicture(overlay, &options, {1, 2, 3}, nullptr, &untouched), paramErr);
  EXPECT_EQ(untouched.pixels, photo.pixels);
  untouched.mode = kImageLab;
  untouched.bits = 32;
  EXPECT_EQ(RunFilterOnPicture(overlay, &options, {}, nullptr, &untouched), paramErr);
}

TEST_F(DocumentsTest, ARunByLibraryChecksEverythingInTheHostLayersSentences) {
  const std::vector<uint8_t> shortMask(10, 255);
  // x, y, width, height. `outside` begins within the image but ends at 30 + 10 = 40, past the
  // width of 37: a rectangle partly outside is refused, not clipped. `empty` has width 0.
  const int32_t outside[4] = {30, 0, 10, 5}, empty[4] = {0, 0, 0, 5}, inside[4] = {1, 2, 8, 4};
  const std::vector<FilterSettingText> radius = {{"radius", "3", true}};
  Picture lab32 = photo;
  lab32.mode = kImageLab;
  lab32.bits = 32;
  lab32.colourPlanes = 3;
  struct Case {
    const char* what;
    FilterRunRequest request;
    const Picture* picture;
    HostOutcomeKind kind;
    // The start of the expected message; what follows it, such as the loader's own text, is not
    // compared.
    std::string message;
  };
  // The file SetUp's store left behind: it exists, so the failure comes from loading it, not from
  // a missing path.
  const std::string overlay = MASKKIT_PLUGIN_OVERLAY, notAPlugin = prefsDir + "/PSsecImage";
  // The requests point at the masks, rectangles and settings above, which must outlive the table.
  // The last row names a folder where nothing was stored: the plug-in loads and the run itself
  // fails.
  const Case cases[] = {
      {"as asked", {overlay, "overlay", prefsDir, nullptr, inside, nullptr}, &photo, kHostDone, ""},
      {"a file that is no plug-in", {notAPlugin, "x", prefsDir, nullptr, nullptr, nullptr}, &photo, kHostFailed,
       "cannot load the plug-in " + notAPlugin + ": "},
      {"a setting it does not have", {overlay, "overlay", prefsDir, nullptr, nullptr, &radius}, &photo,
       kHostUnknownSetting, "overlay has no settings"},
      {"no document for it", {overlay, "overlay", prefsDir, nullptr, nullptr, nullptr}, &lab32, kHostBadArgument,
       "Lab, 32-bit float images are not supported"},
      {"a mask of another size", {overlay, "overlay", prefsDir, &shortMask, nullptr, nullptr}, &photo,
       kHostBadArgument, "the mask must be as large as the image"},
      {"an empty rectangle", {overlay, "overlay", prefsDir, nullptr, empty, nullptr}, &photo, kHostBadArgument,
       "bad rectangle (want x, y, width, height with a positive width and height)"},
      {"a rectangle outside", {overlay, "overlay", prefsDir, nullptr, outside, nullptr}, &photo, kHostBadArgument,
       "the rectangle lies outside the 37x23 image"},
      {"nothing stored there", {overlay, "overlay", rootDir + "/elsewhere", nullptr, nullptr, nullptr}, &photo,
       kHostFailed, "no second image is stored; run the store filter first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so the run that succeeds does not alter `photo` for the later
    // ones.
    Picture picture = *c.picture;
    FilterRunReport report{};
    const HostOutcome outcome = RunFilterWithSettings(&c.request, &picture, &report);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.message.substr(0, c.message.size()), c.message) << outcome.message;
    // An empty expected text matches any message as a prefix, so emptiness is compared separately.
    EXPECT_EQ(outcome.message.empty(), c.message.empty()) << outcome.message;
    const bool loaded = c.request.library == overlay;
    // The code is reported even when the arguments are refused, as long as the library loaded; -1
    // stands for one that did not.
    EXPECT_EQ(report.operationCode, loaded ? Overlay()->properties->operationCode : -1);
    EXPECT_FALSE(report.recorded);  // the Boolean members record no figures
    if (c.kind != kHostDone) {
      // A refused or failed run must leave the caller's pixels as they were.
      EXPECT_EQ(picture.pixels, c.picture->pixels);
    }
  }
}

TEST(PluginsTest, FoldersLibrariesAndTheCacheOfLoadedPlugins) {
  const std::string built = MASKKIT_PLUGIN_DIR_BUILT, missing = built + "/no-such-folder";
  const std::vector<std::string> names = PluginLibrariesIn(built);
  // Checks only that these six are present; the folder may hold other plug-ins too.
  for (const char* name : {"and", "discard", "equivalence", "or", "overlay", "store"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_TRUE(PluginLibrariesIn(missing).empty());
  // A missing folder is passed over, and a folder given twice adds no second entry.
  EXPECT_EQ(PluginNamesIn({missing, built, built}), names);  // each once
  EXPECT_EQ(FindPlugin("overlay", {missing, built}), built + "/overlay.so");
  // A path to a library is returned as it is, with no folders to search; a name found nowhere
  // gives an empty string.
  EXPECT_EQ(FindPlugin(built + "/store.so", {}), built + "/store.so");
  EXPECT_EQ(FindPlugin("no-such-plugin", {built}), "");
  // Held to the end of the test, so that both loads and the failing one run under the process
  // lock, as in Overlay().
  std::lock_guard<std::mutex> hold(HostProcessLock());
  HostPlugin *first = nullptr, *again = nullptr;
  ASSERT_EQ(LoadedPlugin(built + "/or.so", &first), noErr);
  ASSERT_EQ(LoadedPlugin(built + "/or.so", &again), noErr);
  EXPECT_EQ(first, again);  // loaded once, kept
  HostPlugin* none = nullptr;
  EXPECT_NE(LoadedPlugin(missing + "/x.so", &none), noErr);
}

}  // namespace

// Forged files against the host program's readers: unknown photometric interpretations, tiles,
// samples and strip counts of absurd sizes, and huge images whose data is not there. Each must
// end with exit status 1 and one line naming the file, at once: no crash, no uncaught exception,
// no allocation of what the file cannot deliver. Run under the sanitizer build too.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "command_runner.h"
#include "program_runner.h"
#include "support/fixtures.h"

#ifdef MASKKIT_PROGRAM

namespace {

// Writes the forged files into DIR. tiff() lays out a little-endian TIFF from (tag, type, count,
// value or bytes) entries; png() a PNG from chunks.
const char kForge[] = R"PY(
import struct, subprocess, sys, zlib
import numpy as np, tifffile
d = sys.argv[1]
def tiff(name, entries, data=b""):
    n = len(entries); base = 8 + 2 + 12 * n + 4; blobs = b""; ifd = b""
    for tag, typ, count, value in sorted(entries):
        if isinstance(value, bytes):
            if len(value) <= 4: ifd += struct.pack("<HHI", tag, typ, count) + value.ljust(4, b"\0")
            else: ifd += struct.pack("<HHII", tag, typ, count, base + len(blobs)); blobs += value
        else:
            ifd += struct.pack("<HHI", tag, typ, count) + (struct.pack("<HH", value, 0) if typ == 3 else struct.pack("<I", value))
    body = struct.pack("<2sHI", b"II", 42, 8) + struct.pack("<H", n) + ifd + b"\0\0\0\0" + blobs
    open(d + "/" + name, "wb").write(body + data)
    return len(body)
def plain(w, h, bps=8, spp=1, photo=1, fmt=1, rows=None, count=None, offset=512, extra=()):
    e = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, bps), (262, 3, 1, photo), (277, 3, 1, spp),
         (278, 4, 1, rows or h), (273, 4, 1, offset), (279, 4, 1, count if count is not None else w * h * spp * bps // 8),
         (339, 3, 1, fmt)]
    return e + list(extra)
tiff("photometric-99.tif", plain(8, 8, photo=99), bytes(64))
tiff("logl.tif", plain(8, 8, photo=32844), bytes(64))
tiff("tile-2e30.tif", [(256, 4, 1, 16), (257, 4, 1, 16), (258, 3, 1, 8), (262, 3, 1, 1), (277, 3, 1, 1),
                       (322, 4, 1, 32768), (323, 4, 1, 32768), (324, 4, 1, 512), (325, 4, 1, 256)], bytes(256))
tiff("spp-60928.tif", plain(8, 8, spp=60928, count=64), bytes(64))
tiff("float-32767-missing.tif", plain(32767, 32767, bps=32, fmt=3, count=0xFFFFFFF0), bytes(4096))
# Two strips of 32512 rows whose offsets and counts do not count them (libtiff estimates them).
tiff("float-32767-strips.tif", plain(32767, 32767, bps=32, fmt=3, rows=32512, count=0xFFFFFFF0), bytes(4096))
tiff("grey-32767-missing.tif", plain(32767, 32767, rows=1, count=32767), bytes(4096))
tiff("strips-2e31.tif", [(256, 4, 1, 16), (257, 4, 1, 16), (258, 3, 1, 8), (262, 3, 1, 1), (277, 3, 1, 1),
                         (278, 4, 1, 1), (273, 4, 0x80000000, 512), (279, 4, 0x80000000, 600)], bytes(256))
def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xffffffff)
def png(name, w, h, depth, colour, idat, extra=b""):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0)
    open(d + "/" + name, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", idat) + chunk(b"IEND", b""))
png("rgba16-32767-missing.png", 32767, 32767, 16, 6, zlib.compress(bytes(32767 * 8 + 1) * 2))
png("rgba16-32767-interlaced.png", 32767, 32767, 16, 6, zlib.compress(bytes(5000)))
b = bytearray(open(d + "/rgba16-32767-interlaced.png", "rb").read()); b[28] = 1
b[29:33] = struct.pack(">I", zlib.crc32(bytes(b[12:29])) & 0xffffffff); open(d + "/rgba16-32767-interlaced.png", "wb").write(b)
# Sides above 32767, read by rows for a window of the page (the combining filters).
tiff("side-2e31.tif", plain(0x80000000, 2, rows=1, count=64), bytes(64))
tiff("row-256mib.tif", plain(1 << 28, 40000, rows=1, count=1 << 28), bytes(4096))
tiff("wide-missing.tif", plain(1 << 25, 33000, rows=1, count=1 << 25), bytes(4096))
tiff("wide-tiles.tif", [(256, 4, 1, 1000000), (257, 4, 1, 40000), (258, 3, 1, 8), (262, 3, 1, 1), (277, 3, 1, 1),
                        (322, 4, 1, 4096), (323, 4, 1, 4096), (324, 4, 1, 512), (325, 4, 1, 256)], bytes(256))
png("wide-missing.png", 40000, 40000, 8, 0, zlib.compress(bytes(40001) * 2))
png("itxt-huge.png", 9, 7, 8, 2, zlib.compress(bytes(7 * 28)), struct.pack(">I", 0x70000000) + b"iTXt" + b"Comment\0")
# Palette pages whose indices point past their palette (two colours): 8 bits, and 4 bits packed.
two = chunk(b"PLTE", bytes([10, 20, 30, 200, 100, 50]))
png("palette-index-past.png", 4, 2, 8, 3, zlib.compress((b"\0" + bytes([0, 1, 5, 1])) * 2), two)
png("palette4-index-past.png", 4, 2, 4, 3, zlib.compress((b"\0" + bytes([0x01, 0x0E])) * 2), two)
)PY";

class HostileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("hostile");
    const CommandResult made = RunPython(dir + "/forge.py", kForge, {dir});
    ASSERT_EQ(made.status, 0) << "python3 with numpy and tifffile is needed: " << made.err;
  }
  void TearDown() override { RemoveTree(dir); }
  CommandResult Store(const std::string& name, long addressLimit = 0) {
    return RunCommand(MASKKIT_PROGRAM, {"run", "--prefs", dir + "/prefs", "store", dir + "/" + name}, addressLimit);
  }
  std::string dir;
};

TEST_F(HostileFileTest, ForgedFilesAreRefusedInOneLine) {
  struct Case {
    const char* name;
    const char* says;  // part of the line (or, for a picture larger than this machine's memory, "needs")
  } const cases[] = {
      {"photometric-99.tif", "not supported"},
      {"logl.tif", "not supported"},
      {"tile-2e30.tif", ""},
      {"spp-60928.tif", ""},
      {"float-32767-missing.tif", "damaged or truncated"},
      {"grey-32767-missing.tif", "damaged or truncated"},
      {"strips-2e31.tif", ""},
      {"rgba16-32767-missing.png", "damaged or truncated"},
      {"rgba16-32767-interlaced.png", "damaged or truncated"},
      {"itxt-huge.png", ""},
      {"palette-index-past.png", "colour index is past the palette"},
      {"palette4-index-past.png", "colour index is past the palette"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = Store(c.name);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(dir + "/" + c.name), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.find(c.says) != std::string::npos || r.err.find(": the image needs ") != std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("stored"), std::string::npos) << r.err;
  }
}

// The same for pages with a side above 32767 under a combining filter, which reads them by rows:
// one line, and no output or temporary left.
TEST_F(HostileFileTest, ForgedLargePagesAreRefusedInOneLine) {
  struct Case {
    const char* name;
    const char* says;
  } const cases[] = {
      {"side-2e31.tif", "pixels a side are not supported"},
      {"row-256mib.tif", "rows of more than 64 MiB are not supported"},
      {"wide-missing.tif", "damaged or truncated"},
      {"wide-tiles.tif", "tiles of 4096 rows on a page 1000000 pixels wide are not supported"},
      {"wide-missing.png", "damaged or truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = RunCommand(
        MASKKIT_PROGRAM, {"run", "--prefs", dir + "/prefs", "overlay", dir + "/" + c.name, dir + "/out.tif"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(dir + "/" + c.name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir + "/out.tif"));
    EXPECT_TRUE(NamesContaining(dir, ".part").empty());
  }
}

// A page whose first strip the file cannot fill (32512 rows of 32767 floats, 4.3 GB, in a file of
// a few KiB) is found damaged without the reader claiming the strip's memory first: the program's
// peak resident memory stays far below the strip's size.
TEST_F(HostileFileTest, AStripTheFileCannotFillIsNotClaimed) {
  const CommandResult r = Store("float-32767-strips.tif");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("damaged or truncated"), std::string::npos) << r.err;
  struct rusage children {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 1L << 20) << "KiB at the peak of a child of this test";  // 1 GiB
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MASKKIT_TEST_ASAN 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(MASKKIT_TEST_ASAN)
// On a machine with less memory than a picture needs (played with an address-space limit, which
// the sanitizer's shadow memory does not allow), the refusal says what it needs and what there is.
TEST_F(HostileFileTest, APictureLargerThanMemorySaysSo) {
  const CommandResult r = Store("rgba16-32767-missing.png", 2L << 30);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(LineCount(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("needs 17.2 GB of memory; this machine has 2.1 GB"), std::string::npos) << r.err;
}
#endif

}  // namespace

#endif  // MASKKIT_PROGRAM

// Inputs that do not hold what their size or header promises, through the built program: a TIFF
// that another program shrinks while it is read, a stack whose directories stop short, a page
// larger than the frequency filters take, a PNG with more chunks than are kept. Each ends with every page written, or with exit status 1 and
// one line saying what could not be read (never a signal, never fewer pages and exit 0).
// Relies on the program runner, fork/exec and /proc (to see when the program is reading).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "program_runner.h"
#include "support/fixtures.h"
#include "support/tiny_pages_tiff.h"

#ifdef MASKKIT_PROGRAM

namespace {

// The program's anonymous memory in kB (its picture as it is read), or -1 once it is gone.
long AnonymousKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kb = -1;
  while (status >> key)
    if (key == "RssAnon:") return (status >> kb) ? kb : -1;
  return -1;
}

class TrustedInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir("trusted");
    prefs = dir + "/prefs";
    // One white grey pixel as the second image: overlay then runs on every grey page.
    const CommandResult made = RunPython(dir + "/mark.py",
                                         "import sys, numpy as np\n"
                                         "from PIL import Image\n"
                                         "Image.fromarray(np.full((1, 1), 255, np.uint8)).save(sys.argv[1] + '/mark.png')\n",
                                         {dir});
    ASSERT_EQ(made.status, 0) << "python3 with numpy and Pillow is needed: " << made.err;
    const CommandResult stored = Maskkit({"run", "store", dir + "/mark.png"});
    ASSERT_EQ(stored.status, 0) << stored.err;
  }
  void TearDown() override { RemoveTree(dir); }
  CommandResult Maskkit(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--prefs", prefs});
    return RunCommand(MASKKIT_PROGRAM, args);
  }
  std::string dir, prefs;
};

// A stack whose last directory is cut off is refused, naming the page, and nothing is written.
TEST_F(TrustedInputTest, AStackWhoseDirectoryIsCutShortIsRefusedNamingThePage) {
  ASSERT_TRUE(WriteFileBytes(dir + "/cut.tif", TinyPagesTiff(2, true)));
  const CommandResult r = Maskkit({"run", "overlay", dir + "/cut.tif", dir + "/cut-out.tif"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("page 2 cannot be read"), std::string::npos) << r.err;
  EXPECT_EQ(LineCount(r.err), 1) << r.err;
  EXPECT_FALSE(FileExists(dir + "/cut-out.tif"));
  // The same stack whole runs, and keeps both pages.
  ASSERT_TRUE(WriteFileBytes(dir + "/whole.tif", TinyPagesTiff(2)));
  const CommandResult whole = Maskkit({"run", "overlay", dir + "/whole.tif", dir + "/whole-out.tif"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  const CommandResult pages = RunPython(dir + "/count.py",
                                        "import sys, tifffile\nprint(len(tifffile.TiffFile(sys.argv[1]).pages))\n",
                                        {dir + "/whole-out.tif"});
  EXPECT_EQ(pages.out, "2\n") << pages.err;
}

// A 64 MB strip TIFF shrunk by another program while its samples are read (the moment the
// program's picture starts to grow): one line and exit 1, not SIGBUS from a mapped file.
TEST_F(TrustedInputTest, ATiffShrunkWhileItIsReadIsRefusedInOneLine) {
  const std::string in = dir + "/big.tif", out = dir + "/big-out.tif";
  const CommandResult made = RunPython(dir + "/big.py",
                                       "import sys, numpy as np, tifffile\n"
                                       "v = (np.arange(4096 * 4096 * 4, dtype=np.uint32) % 251).astype(np.uint8)\n"
                                       "tifffile.imwrite(sys.argv[1], v.reshape(4096, 4096, 4), photometric='rgb', rowsperstrip=64)\n",
                                       {in});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string errPath = dir + "/err.txt";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!freopen(errPath.c_str(), "w", stderr)) _exit(126);
    execl(MASKKIT_PROGRAM, MASKKIT_PROGRAM, "run", "--prefs", prefs.c_str(), "overlay", in.c_str(), out.c_str(),
          "-q", static_cast<char*>(nullptr));
    _exit(127);
  }
  bool shrunk = false;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, shrunk ? 0 : WNOHANG);
    if (done == pid) break;
    // Reading has begun once the picture holds a few strips (the program alone holds ~6 MB).
    if (!shrunk && AnonymousKB(pid) > 24 * 1024) {
      ASSERT_EQ(truncate(in.c_str(), 3000000), 0);
      shrunk = true;
    }
    if (!shrunk) usleep(200);
  }
  ASSERT_TRUE(shrunk) << "the program ended before its picture grew";
  std::ifstream errFile(errPath);
  const std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status) << "; said: " << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << err;
  EXPECT_NE(err.find("big.tif: the file is damaged or truncated"), std::string::npos) << err;
  EXPECT_EQ(LineCount(err), 1) << err;
  EXPECT_FALSE(FileExists(out));
}

// A page the frequency filters cannot take (more than 16384 pixels a side) is refused from its
// header, in one line, before its samples are decoded: the program runs within 1 GiB of address
// space (outside the sanitizer build), where decoding 20000x20000 16-bit RGBA (6.4 GB with its
// file values) cannot even start, and the file holds only its first rows.
TEST_F(TrustedInputTest, APageTooLargeForTheFrequencyFiltersIsRefusedFromItsHeader) {
  const CommandResult made = RunPython(dir + "/huge.py",
                                       "import struct, sys, zlib\n"
                                       "def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))\n"
                                       "rows = zlib.compress(bytes(20000 * 8 + 1) * 16)  # the first rows; the rest never read\n"
                                       "open(sys.argv[1] + '/huge.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR',\n"
                                       "    struct.pack('>IIBBBBB', 20000, 20000, 16, 6, 0, 0, 0)) + chunk(b'IDAT', rows) + chunk(b'IEND', b''))\n"
                                       "open(sys.argv[1] + '/wide.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR',\n"
                                       "    struct.pack('>IIBBBBB', 16385, 4, 8, 0, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(bytes(16386) * 4)) + chunk(b'IEND', b''))\n",
                                       {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* plugin;
    const char* file;
    const char* said;
  } const cases[] = {{"spectrum", "huge.png", "huge.png: the image is 20000x20000; spectrum takes at most 16384 pixels a side"},
                     {"convolve", "huge.png", "huge.png: the image is 20000x20000; convolve takes at most 16384 pixels a side"},
                     {"spectrum", "wide.png", "wide.png: the image is 16385x4; spectrum takes at most 16384 pixels a side"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + " " + c.file);
#if !defined(__SANITIZE_ADDRESS__) && !defined(MASKKIT_TEST_ASAN)
    const long limit = 1L << 30;
#else
    const long limit = 0;  // the sanitizer's shadow memory needs more address space than any cap
#endif
    const CommandResult r = RunCommand(MASKKIT_PROGRAM,
                                       {"run", "--prefs", prefs, c.plugin, dir + "/" + c.file, dir + "/out.png"}, limit);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    EXPECT_FALSE(FileExists(dir + "/out.png"));
  }
}

// A PNG with as many text and kept chunks as are kept comes back with every one of them; one
// with more (before or after the pixels, tEXt or unknown safe-to-copy chunks) is refused in one
// line, never written with the rest silently dropped.
TEST_F(TrustedInputTest, ChunksBeyondWhatIsKeptAreRefusedNotDropped) {
  const char* kMake = R"PY(
import struct, sys, zlib
d = sys.argv[1]
def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b))
def png(name, before=b"", after=b""):
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 2, 8, 0, 0, 0, 0))
    idat = chunk(b"IDAT", zlib.compress(bytes(5) * 2))
    open(d + "/" + name, "wb").write(b"\x89PNG\r\n\x1a\n" + ihdr + before + idat + after + chunk(b"IEND", b""))
texts = lambda n: b"".join(chunk(b"tEXt", b"key%d\0%d" % (i, i)) for i in range(n))
kept = lambda n: b"".join(chunk(b"prVt", b"%d" % i) for i in range(n))
png("text-4094.png", texts(4094))
png("kept-4094.png", kept(2000), kept(2094))
png("text-4095.png", texts(4095))
png("text-200000.png", texts(200000))
png("kept-200000.png", kept(200000))
png("both-6000.png", kept(3000), texts(3000))
)PY";
  const CommandResult made = RunPython(dir + "/chunks.py", kMake, {dir});
  ASSERT_EQ(made.status, 0) << made.err;
  const char* kCount = R"PY(
import struct, sys
b = open(sys.argv[1], "rb").read(); at = 8; n = {}
while at < len(b):
    size, kind = struct.unpack(">I4s", b[at:at + 8]); n[kind] = n.get(kind, 0) + 1; at += 12 + size
print(n.get(b"tEXt", 0) + n.get(b"prVt", 0))
)PY";
  for (const char* name : {"text-4094.png", "kept-4094.png"}) {
    SCOPED_TRACE(name);
    const std::string out = dir + "/out-" + name;
    const CommandResult r = Maskkit({"run", "overlay", dir + "/" + name, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const CommandResult count = RunPython(dir + "/count.py", kCount, {out});
    EXPECT_EQ(count.out, "4094\n") << count.err;
  }
  for (const char* name : {"text-4095.png", "text-200000.png", "kept-200000.png", "both-6000.png"}) {
    SCOPED_TRACE(name);
    const std::string out = dir + "/out-" + name;
    const CommandResult r = Maskkit({"run", "overlay", dir + "/" + name, out});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string(name) + ": more than 4094 text and kept chunks are not supported"), std::string::npos)
        << r.err;
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    EXPECT_FALSE(FileExists(out));
  }
}

}  // namespace

#endif  // MASKKIT_PROGRAM

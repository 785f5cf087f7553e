/*
 * These tests run IconTheme against the desktop entries and icons installed on the machine, so
 * galculator, xpad and /usr/bin/python3 have to be present. The PNG bytes go to a separate Python
 * decoder, which checks the encoding without the image library that produced it. The remaining
 * tests cover ids that give no icon and calls that overlap on one shared theme.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/login/run.hpp"
#include "platform/linux/icon/theme.hpp"
#include "platform/linux/testing/desktop.hpp"

namespace wexa_platform {
namespace {

// Python reads the PNG on its own: every chunk's CRC, the header, and the decompressed image
// data, and prints "width height bit-depth colour-type rows".
constexpr const char* CHECK_PNG = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, idat, ihdr = 8, b'', None
while pos < len(data):
    n, = struct.unpack('>I', data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
    crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
    assert zlib.crc32(kind + body) == crc, 'crc'
    if kind == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)
    if kind == b'IDAT': idat += body
    pos += 12 + n
w, h, depth, colour = ihdr[:4]
raw = zlib.decompress(idat)
assert len(raw) == h * (1 + w * 4), 'size'
print(w, h, depth, colour, len(raw) // (1 + w * 4))
)";

// A failed assert in the script ends Python with an error; when run_ok gives no value, the
// fallback text is returned, which can't equal an expected line.
std::string check(const wexa_core::icon::Bytes& png) {
  testing::TempDir dir;
  auto path = dir.path() / "icon.png";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Python opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  auto out = wexa_core::login::run_ok("/usr/bin/python3", {"-c", CHECK_PNG, path.string()});
  return out.value_or("python refused it");
}

TEST(IconTheme, AnInstalledAppsIconIsA128SquareRgbaPng) {
  testing::TempDir home;
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  IconTheme theme;
  for (const char* id : {"galculator", "xpad"}) {
    auto png = theme.png(id);
    ASSERT_TRUE(png) << id;
    // The last number is the row count: each row takes one filter byte and 128 * 4 colour bytes,
    // so 65664 bytes / 513 = 128. The newline comes from print.
    EXPECT_EQ(check(*png), "128 128 8 6 128\n") << id;  // colour type 6: RGB with alpha
  }
}

TEST(IconTheme, UnknownAppsHaveNoIcon) {
  IconTheme theme;
  EXPECT_EQ(theme.png("no-such-application"), std::nullopt);
  EXPECT_EQ(theme.png(""), std::nullopt);
  // Refused for its slash before any lookup, whereas the first id gets as far as finding no
  // desktop entry.
  EXPECT_EQ(theme.png("../applications/galculator"), std::nullopt);
}

TEST(IconTheme, CallableFromSeveralThreads) {
  IconTheme theme;
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        if (theme.png("galculator")) ++made;
      }
    });
  }
  // The threads hold references to theme and made, so they must end before the count is read and
  // before either goes out of scope. Four threads with five successes each make 20.
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 20);
}

}  // namespace
}  // namespace wexa_platform

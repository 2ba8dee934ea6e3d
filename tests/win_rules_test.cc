// Pure rules of the Windows layer: path spelling, long-path spelling,
// terminal pipe names and console write chunks. Built into both the native
// suite and the Windows layer's tests, so the rules are checked on both
// systems.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/long_path.h"
#include "core/terminal_pipe.h"
#include "core/utf16_chunk.h"
#include "core/windows_path.h"

namespace {

TEST(WindowsPath, VolumesAndCleanSpelling) {
  struct Case {
    const char* in;
    size_t volume;
    const char* clean;
  };
  const Case cases[] = {
      {R"(C:\a\..\b)", 2, R"(C:\b)"},
      {"c:/a//b/./c/", 2, R"(c:\a\b\c)"},
      {R"(C:\..\x)", 2, R"(C:\x)"},  // never above the drive's root
      {"C:", 2, "C:."},              // the drive's current directory
      {R"(C:x\..\..)", 2, "C:.."},   // drive-relative, so it may climb
      {R"(\\server\share)", 14, R"(\\server\share)"},
      {"//server/share/a/../b", 14, R"(\\server\share\b)"},
      {R"(\\server\share\..)", 14, R"(\\server\share\)"},
      {R"(\\server)", 8, R"(\\server)"},
      {R"(\\?\C:\a\..\b)", 6, R"(\\?\C:\b)"},
      {R"(\\?\UNC\srv\shr\x)", 15, R"(\\?\UNC\srv\shr\x)"},
      {R"(\\.\pipe\name)", 8, R"(\\.\pipe\name)"},
      {R"(\rooted\x\..\)", 0, R"(\rooted)"},
      {R"(a\..\..)", 0, ".."},
      {"", 0, "."},
      {".", 0, "."},
      {"a:b", 2, "a:b"},  // "b" on drive a:
      // A first element holding ':' would read as a drive.
      {"ab:c", 0, R"(.\ab:c)"},
      {R"(d\..\a:b)", 0, R"(.\a:b)"},
      {"1:x", 0, R"(.\1:x)"},  // a digit is no drive letter
      {R"(x\a:b)", 0, R"(x\a:b)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kavlin::windowsVolumeLength(c.in), c.volume) << c.in;
    EXPECT_EQ(kavlin::cleanWindowsPath(c.in), c.clean) << c.in;
  }
}

TEST(WindowsPath, JoinAndDirectoryPart) {
  struct Join {
    const char* a;
    const char* b;
    const char* joined;
  };
  const Join joins[] = {
      {"C:", "x", "C:x"},  // relative to the drive's current directory
      {R"(C:\)", "x", R"(C:\x)"},
      {R"(C:\a)", R"(..\b)", R"(C:\b)"},
      {R"(\\srv\shr)", "f", R"(\\srv\shr\f)"},
      {"d", "a:b", R"(d\a:b)"},
      {"d", R"(..\a:b)", R"(.\a:b)"},
      {"", "b/c", R"(b\c)"},
      {"a", "", "a"},
      {"", "", ""},
  };
  for (const Join& j : joins) {
    EXPECT_EQ(kavlin::joinWindowsPath(j.a, j.b), j.joined)
        << j.a << " + " << j.b;
  }
  struct Dir {
    const char* path;
    const char* dir;
  };
  const Dir dirs[] = {
      {R"(C:\a\b.json)", R"(C:\a)"},
      {R"(C:\b.json)", R"(C:\)"},
      {"C:b.json", "C:."},
      {"b.json", "."},
      {"a/b/c", R"(a\b)"},
      {R"(\\srv\shr\f)", R"(\\srv\shr\)"},
      {R"(\\srv\shr)", R"(\\srv\shr)"},  // a share is its own root
  };
  for (const Dir& d : dirs) {
    EXPECT_EQ(kavlin::windowsDirName(d.path), d.dir) << d.path;
  }
}

TEST(ExtendedLengthPath, AbsolutePathsGetTheExtendedFormAndOthersStay) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"(C:\Users\me\config.json)", R"(\\?\C:\Users\me\config.json)"},
      {R"(c:/Users//me/./a\..\config.json)", R"(\\?\c:\Users\me\config.json)"},
      {R"(C:\)", R"(\\?\C:\)"},
      {R"(C:\a\..\..\b)", R"(\\?\C:\b)"},  // never above the drive
      {R"(C:\dir\)", R"(\\?\C:\dir)"},
      {R"(\\server\share\dir\f.json)", R"(\\?\UNC\server\share\dir\f.json)"},
      {R"(//server/share/../x)", R"(\\?\UNC\server\share\x)"},
      {R"(\\server\share)", R"(\\?\UNC\server\share)"},
      {"C:\\Users\\\xC3\xA9l\xC3\xA8ve\\f",
       "\\\\?\\C:\\Users\\\xC3\xA9l\xC3\xA8ve\\f"},
      // Left as they are.
      {R"(\\?\C:\a\.\b)", R"(\\?\C:\a\.\b)"},
      {R"(\\.\pipe\x)", R"(\\.\pipe\x)"},
      {R"(relative\config.json)", R"(relative\config.json)"},
      {R"(C:relative)", R"(C:relative)"},
      {R"(\rooted\no\drive)", R"(\rooted\no\drive)"},
      {R"(\\server)", R"(\\server)"},
      {R"(\\server\)", R"(\\server\)"},
      {"", ""},
      // The ordinary spelling trims a trailing dot or space; this one would
      // not, and would name another file.
      {R"(C:\dir.\f)", R"(C:\dir.\f)"},
      {R"(C:\dir\f )", R"(C:\dir\f )"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kavlin::extendedLengthPath(c.in), c.out) << c.in;
  }
  const std::string deep = "C:\\" + std::string(300, 'd') + "\\config.json";
  EXPECT_EQ(kavlin::extendedLengthPath(deep), "\\\\?\\" + deep);
}

TEST(TerminalPipeName, RecognisesMsysAndCygwinTerminalPipes) {
  struct Case {
    const char* name;
    bool terminal;
  };
  const Case cases[] = {
      {R"(\msys-dd50a72ab4668b33-pty0-to-master)", true},
      {R"(\msys-dd50a72ab4668b33-pty12-from-master)", true},
      {R"(\cygwin-e022582115c10879-pty3-from-master)", true},
      {R"(\msys-1888ae32e00d56aa-pty0-to-master-cyg)", true},
      // Other pipes of the same runtimes, and look-alikes.
      {R"(\msys-dd50a72ab4668b33-lpc)", false},
      {R"(\msys-dd50a72ab4668b33-pty-to-master)", false},
      {R"(\msys-dd50a72ab4668b33-pty0)", false},
      {R"(\msys-dd50a72ab4668b33-pty0-)", false},
      {R"(\msys--pty0-to-master)", false},
      {R"(\msys-xyz-pty0-to-master)", false},
      {R"(msys-dd50a72ab4668b33-pty0-to-master)", false},
      {R"(\MSYS-dd50a72ab4668b33-pty0-to-master)", false},
      {R"(\Winsock2\CatalogChangeListener-1a8-0)", false},
      {R"(\mypipe-pty0-x)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kavlin::isTerminalPipeName(c.name), c.terminal) << c.name;
  }
}

// A chunk of a console write never ends between the halves of a pair.
template <class Char>
void checkChunks() {
  const Char a = 'a';
  const Char high = static_cast<Char>(0xD83D);  // U+1F600, as a pair
  const Char low = static_cast<Char>(0xDE00);
  using View = std::basic_string_view<Char>;
  const std::basic_string<Char> emojiAtCut = {a, a, a, high, low, a};
  const std::basic_string<Char> emojiInside = {a, a, high, low, a, a};
  const std::basic_string<Char> loneLow = {a, a, a, low, a};

  EXPECT_EQ(kavlin::utf16ChunkLength(View(emojiAtCut), 4), 3u);
  EXPECT_EQ(kavlin::utf16ChunkLength(View(emojiAtCut), 5), 5u);
  EXPECT_EQ(kavlin::utf16ChunkLength(View(emojiInside), 4), 4u);
  EXPECT_EQ(kavlin::utf16ChunkLength(View(emojiInside), 3), 2u);
  EXPECT_EQ(kavlin::utf16ChunkLength(View(loneLow), 4), 4u);
  EXPECT_EQ(kavlin::utf16ChunkLength(View(emojiAtCut), 100), 6u);
  EXPECT_EQ(kavlin::utf16ChunkLength(View(emojiAtCut).substr(3), 1), 1u);
  EXPECT_EQ(kavlin::utf16ChunkLength(View(), 8), 0u);

  // Walking a long text of emoji in chunks splits none of them.
  std::basic_string<Char> text;
  for (int i = 0; i < 5000; ++i) text += {high, low};
  text.insert(text.begin(), a);  // odd offset: every other cut would split
  View left(text);
  size_t chunks = 0;
  while (!left.empty()) {
    size_t n = kavlin::utf16ChunkLength(left, 8192);
    ASSERT_GT(n, 0u);
    left.remove_prefix(n);
    ++chunks;
    if (!left.empty()) {
      EXPECT_EQ(left.front(), high) << "chunk " << chunks;
    }
  }
  EXPECT_EQ(chunks, 2u);
}

TEST(ConsoleChunk, NeverEndsBetweenTheHalvesOfASurrogatePair) {
  checkChunks<char16_t>();
  checkChunks<wchar_t>();
}

}  // namespace

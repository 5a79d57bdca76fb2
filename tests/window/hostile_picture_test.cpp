// SPDX-License-Identifier: MIT
// Hostile and broken picture files through the image control's real loading path: each one
// ends as the layer's Exception naming the file, the picture held before stays, and nothing
// is allocated for pixels a header merely claims.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vcl.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put(Bytes& b, std::size_t at, std::uint64_t value, int size) {
  if (b.size() < at + static_cast<std::size_t>(size)) b.resize(at + static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// A 24-bit bitmap header declaring `width` x `height`, with a few bytes of pixels.
Bytes BitmapHeader(std::int32_t width, std::int32_t height) {
  Bytes b;
  b.push_back('B');
  b.push_back('M');
  Put(b, 2, 54 + 16, 4);
  Put(b, 10, 54, 4);
  Put(b, 14, 40, 4);
  Put(b, 18, static_cast<std::uint32_t>(width), 4);
  Put(b, 22, static_cast<std::uint32_t>(height), 4);
  Put(b, 26, 1, 2);
  Put(b, 28, 24, 2);
  Put(b, 54 + 15, 0, 1);
  return b;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class HostilePictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application->Initialize();
    char pattern[] = "/tmp/glimmerpane-hostile-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::string command = std::string(MAKE_FIXTURES_PATH) + " '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  void SetUp() override {
    form_ = new TForm(nullptr);
    image_ = new TImage(form_);
  }
  void TearDown() override { delete form_; }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Loads `path` over a good picture: Exception naming the file, the good one kept.
  void ExpectRefused(const std::string& path, const std::string& wording = "") {
    image_->Picture->LoadFromFile(dir_ + "/quadrants.bmp");
    const auto* before = image_->Picture->GetGraphic().get();
    ASSERT_NE(before, nullptr);
    try {
      image_->Picture->LoadFromFile(path);
      ADD_FAILURE() << path << " was loaded";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message.find(path), std::string::npos) << e.Message;
      if (!wording.empty()) {
        EXPECT_NE(e.Message.find(wording), std::string::npos) << e.Message;
      }
    }
    EXPECT_EQ(image_->Picture->GetGraphic().get(), before);
  }

  static std::string dir_;
  TForm* form_ = nullptr;
  TImage* image_ = nullptr;
};

std::string HostilePictureTest::dir_;

TEST_F(HostilePictureTest, PicturesLargerThanTheBoundAreRefusedBeforeTheirPixelsAreMade) {
  // 60000 x 60000 at four bytes a pixel is over 13 GiB (Qt's reader already calls such a
  // header invalid); 8193 x 8192 is just over 256 MiB, a size the reader would decode.
  struct Case {
    const char* name;
    std::int32_t width, height;
    const char* wording;
  } cases[] = {{"huge.bmp", 60000, 60000, ""},
               {"top_down_huge.bmp", 60000, -60000, ""},
               {"just_over.bmp", 8193, 8192, "too large"},
               {"just_over_top_down.bmp", 8193, -8192, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write(c.name, BitmapHeader(c.width, c.height));
    // The one the reader would decode holds all its (sparse) pixels, so that its size is what
    // is refused, not its being cut short.
    if (*c.wording) std::filesystem::resize_file(path, 54 + 24580ull * 8192);
    ExpectRefused(path, c.wording);
  }
}

TEST_F(HostilePictureTest, AnEnhancedMetafileWithAHugeFrameIsRefused) {
  // The fixture's header, its bounds stretched to two billion device pixels a side.
  Bytes emf = ReadAll(dir_ + "/quadrants.emf");
  ASSERT_GE(emf.size(), 88u);
  Put(emf, 16, 2000000000, 4);
  Put(emf, 20, 2000000000, 4);
  Put(emf, 32, 2000000000, 4);
  Put(emf, 36, 2000000000, 4);
  ExpectRefused(Write("huge_frame.emf", emf), "too large");
}

// Inputs the fuzzers found to crash the converter or make the player ask for gigabytes
// (kept in fuzz/regressions too), each turned into the normal error.
TEST_F(HostilePictureTest, MetafilesThatMisleadTheirDecodersAreRefused) {
  Bytes emf = ReadAll(dir_ + "/quadrants.emf");
  Bytes descriptionOutside = emf;
  Put(descriptionOutside, 60, 4, 4);    // four characters of description...
  Put(descriptionOutside, 64, 4000, 4);  // ...far past the header record
  Bytes recordPastEnd = emf;
  Put(recordPastEnd, 4, 4000, 4);  // the header claims more bytes than the file has

  Bytes wmf = ReadAll(dir_ + "/quadrants.wmf");  // placeable: the metafile header is at 22
  ASSERT_GE(wmf.size(), 40u);
  Bytes hugeMaxRecord = wmf;
  Put(hugeMaxRecord, 22 + 12, 0x6C617449, 4);  // largest record: 3.6 GB
  Bytes recordOverrun = wmf;
  Put(recordOverrun, 40, 0x7FFFFFFF, 4);  // first record longer than the file

  struct Case {
    const char* name;
    const Bytes& bytes;
  } cases[] = {{"description_outside.emf", descriptionOutside},
               {"record_past_end.emf", recordPastEnd},
               {"huge_max_record.wmf", hugeMaxRecord},
               {"record_overrun.wmf", recordOverrun}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(Write(c.name, c.bytes));
  }
}

TEST_F(HostilePictureTest, AMetafileTooSlowToDrawIsRefusedInsteadOfStallingTheWindow) {
  // The fixture's pen made solid and 249 units wide, its first rectangle stretched far
  // to the left: the player's device would take minutes over that one line.
  Bytes wmf = ReadAll(dir_ + "/quadrants.wmf");
  ASSERT_GE(wmf.size(), 120u);
  ASSERT_EQ(wmf[64] | (wmf[65] << 8), 0x02FA);  // the pen record
  Put(wmf, 66, 0, 2);
  Put(wmf, 68, 249, 2);
  ASSERT_EQ(wmf[110] | (wmf[111] << 8), 0x041B);  // the first rectangle
  Put(wmf, 118, 0x3F00, 2);
  ExpectRefused(Write("wide_pen.wmf", wmf), "too long");
}

TEST_F(HostilePictureTest, AMetafileWithHugePlaceableBoundsStillLoadsAndDrawsAtTheWindowsSize) {
  // The player draws at the size shown, never at the bounds: nothing to refuse.
  Bytes wmf = ReadAll(dir_ + "/quadrants.wmf");
  Put(wmf, 6, 0x8001, 2);
  Put(wmf, 8, 0x8001, 2);
  Put(wmf, 10, 0x7FFF, 2);
  Put(wmf, 12, 0x7FFF, 2);
  Put(wmf, 14, 1, 2);  // one unit an inch: about 46 metres a side
  std::uint16_t checksum = 0;
  for (std::size_t i = 0; i < 20; i += 2) checksum ^= static_cast<std::uint16_t>(wmf[i] | (wmf[i + 1] << 8));
  Put(wmf, 20, checksum, 2);
  std::string path = Write("huge_bounds.wmf", wmf);
  EXPECT_NO_THROW(image_->Picture->LoadFromFile(path));
  form_->Width = 200;
  form_->Height = 150;
  image_->Width = 200;
  image_->Height = 150;
  image_->Stretch = true;
  form_->Show();
  form_->Repaint();
  Application->ProcessMessages();
}

// Each fixture, from a real producer, with its last bytes gone: a copy still being written. None
// may be shown as a picture (Qt's bitmap reader made a black one of such a bitmap, and the
// metafile player drew what records were left).
TEST_F(HostilePictureTest, PicturesCutShortAreRefusedAsInvalid) {
  struct Case {
    const char* fixture;
    std::size_t cut;
  } cases[] = {{"quadrants.bmp", 1},    {"quadrants.bmp", 4000}, {"quadrants.ico", 1},
               {"quadrants.ico", 3000}, {"quadrants.emf", 20},   {"quadrants.wmf", 6}};
  for (const auto& c : cases) {
    Bytes whole = ReadAll(dir_ + "/" + c.fixture);
    ASSERT_GT(whole.size(), c.cut + 200) << c.fixture;
    std::string name = "cut_" + std::to_string(c.cut) + "_" + c.fixture;
    SCOPED_TRACE(name);
    ExpectRefused(Write(name, Bytes(whole.begin(), whole.end() - static_cast<long>(c.cut))), "cut short");
  }
  // A placeable metafile whose header's length leaves the placeable header out, as the format
  // has it (the fixture's producer counts it), with its end record gone: its length is told by
  // its records.
  Bytes wmf = ReadAll(dir_ + "/quadrants.wmf");
  Put(wmf, 22 + 6, (wmf.size() - 22) / 2, 4);
  wmf.resize(wmf.size() - 6);
  ExpectRefused(Write("cut_end_record.wmf", wmf), "cut short");
  // A bitmap whose palette runs past its end, though its few pixels are there.
  Bytes palette = BitmapHeader(2, 2);
  Put(palette, 28, 8, 2);   // 8 bits a pixel: 256 colours of 4 bytes follow the header
  Put(palette, 10, 54, 4);  // and the pixels are said to start right after the header
  palette.resize(54 + 8);
  ExpectRefused(Write("palette_past_end.bmp", palette), "cut short");
}

// A run-length bitmap, 4 x 4 at 8 bits a pixel with two colours, each row one run and its end,
// then the end of the bitmap; `imageSize` 0 leaves the runs' length out of the header.
Bytes RunLengthBitmap(std::uint32_t imageSize) {
  const Bytes runs = {4, 1, 0, 0, 4, 0, 0, 0, 4, 1, 0, 0, 4, 0, 0, 0, 0, 1};
  Bytes b = {'B', 'M'};
  Put(b, 2, 62 + runs.size(), 4);
  Put(b, 10, 62, 4);
  Put(b, 14, 40, 4);
  Put(b, 18, 4, 4);
  Put(b, 22, 4, 4);
  Put(b, 26, 1, 2);
  Put(b, 28, 8, 2);
  Put(b, 30, 1, 4);  // BI_RLE8
  Put(b, 34, imageSize, 4);
  Put(b, 46, 2, 4);                // two colours:
  Put(b, 54, 0x000000, 4);         // black
  Put(b, 58, 0xFFFFFF, 4);         // and white
  b.insert(b.end(), runs.begin(), runs.end());
  return b;
}

// The same bytes are judged alike whether or not the header gives the runs' length, and alike
// on every engine: a compressed bitmap cut short is never shown in part, and one whose header
// gives no image size, whole or not, cannot be told from one cut short.
TEST_F(HostilePictureTest, CompressedBitmapsAreShownOnlyWhenTheirHeaderSaysTheyAreWhole) {
  const Bytes sized = RunLengthBitmap(18), unsized = RunLengthBitmap(0);
  EXPECT_NO_THROW(image_->Picture->LoadFromFile(Write("runs.bmp", sized)));
  struct Case {
    const char* name;
    Bytes bytes;
    const char* wording;
  } cases[] = {
      {"runs_cut.bmp", Bytes(sized.begin(), sized.end() - 8), "is not a valid bitmap (it is cut short: its headers declare 80 bytes, the file holds 72)"},
      {"runs_unsized_cut.bmp", Bytes(unsized.begin(), unsized.end() - 8), "is not a valid bitmap (its pixels are compressed and its header gives no image size"},
      {"runs_unsized.bmp", unsized, "is not a valid bitmap (its pixels are compressed and its header gives no image size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(Write(c.name, c.bytes), c.wording);
  }
}

// What is not a plain file is refused without being read: a FIFO would hold the window's
// thread until someone writes to it, a device such as /dev/zero would be read until memory
// runs out. A link to a plain picture file is a picture file.
TEST_F(HostilePictureTest, OnlyPlainFilesOfBoundedSizeAreRead) {
  std::string fifo = dir_ + "/fifo.bmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string zero = dir_ + "/zero.bmp";
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  std::string null = dir_ + "/null.ico";
  ASSERT_EQ(symlink("/dev/null", null.c_str()), 0);
  std::string folder = dir_ + "/folder.wmf";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::string huge = dir_ + "/huge_file.bmp";  // sparse: takes no disk
  std::filesystem::copy_file(dir_ + "/quadrants.bmp", huge);
  std::filesystem::resize_file(huge, 300ull << 20);
  struct Case {
    const std::string& path;
    const char* wording;
  } cases[] = {{fifo, "is a FIFO, not a picture file"},
               {zero, "is a device, not a picture file"},
               {null, "is a device, not a picture file"},
               {folder, "is a folder, not a picture file"},
               {huge, "too large a file for a picture (300 MiB; at most 257 MiB)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ExpectRefused(c.path, c.wording);
  }

  std::string link = dir_ + "/link.bmp";
  ASSERT_EQ(symlink((dir_ + "/quadrants.bmp").c_str(), link.c_str()), 0);
  EXPECT_NO_THROW(image_->Picture->LoadFromFile(link));
}

TEST_F(HostilePictureTest, AFileThatCannotBeOpenedIsTheOpensOwnError) {
  // Even where the extension is unknown: the start of the window tells these apart.
  for (const char* name : {"missing.bmp", "missing.png"}) {
    SCOPED_TRACE(name);
    try {
      image_->Picture->LoadFromFile(dir_ + "/" + name);
      ADD_FAILURE() << "loaded";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Reason, "No such file or directory");
      EXPECT_EQ(e.Message, "Cannot open file \"" + dir_ + "/" + name + "\". No such file or directory");
    }
  }
}

}  // namespace

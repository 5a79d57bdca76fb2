// SPDX-License-Identifier: MIT
// Uncompressed 24-bit bitmaps drawn straight from the file, against Qt's own reader and
// painter: the same pixels at the bitmap's own size for every row order, padding and header
// taken, each pixel of another size the one under its centre (which is Qt's stretch wherever
// the scale leaves no doubt), and no layout at all (so Qt's reader judges) for every file not
// taken whole.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <cstdint>
#include <string>

#include "plain_bitmap.h"

namespace {

void Put(QByteArray& b, int at, std::uint64_t value, int size) {
  if (b.size() < at + size) b.resize(at + size, '\0');
  for (int i = 0; i < size; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
}

struct Layout {
  int width, height;        // height < 0: rows stored top first
  int infoSize = 40;        // 40, or a V4 (108) or V5 (124) header
  int gap = 0;              // bytes between the headers and the pixels
  int bits = 24;
  int compression = 0;
  int cutPixels = 0;        // bytes missing from the end of the pixels
  int offsetShift = 0;      // moves the declared start of the pixels
};

// A bitmap whose every pixel differs from its neighbours, so a row or column out of place shows.
QByteArray MakeBitmap(const Layout& l) {
  const int rows = l.height < 0 ? -l.height : l.height;
  const int stride = (l.width * 3 + 3) & ~3;
  const int offset = 14 + l.infoSize + l.gap;
  QByteArray b;
  b.append("BM");
  Put(b, 2, offset + stride * rows, 4);
  Put(b, 10, offset + l.offsetShift, 4);
  Put(b, 14, l.infoSize, 4);
  Put(b, 18, static_cast<std::uint32_t>(l.width), 4);
  Put(b, 22, static_cast<std::uint32_t>(l.height), 4);
  Put(b, 26, 1, 2);
  Put(b, 28, l.bits, 2);
  Put(b, 30, l.compression, 4);
  Put(b, 34, stride * rows, 4);
  Put(b, offset - 1, 0, 1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < l.width; ++x) {
      int at = offset + y * stride + x * 3;
      Put(b, at, (x * 37 + y * 11) & 0xFF, 1);   // blue
      Put(b, at + 1, (x * 5 + y * 71) & 0xFF, 1);  // green
      Put(b, at + 2, (x * 13 ^ y * 29) & 0xFF, 1);  // red
    }
  if (b.size() < offset + stride * rows) b.resize(offset + stride * rows, '\0');  // padding of the last row
  b.chop(l.cutPixels);
  return b;
}

QImage QtReads(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImage image;
  QImageReader(&buffer, "BMP").read(&image);
  return image;
}

QImage Draw(const QByteArray& bytes, QSize size) {
  std::optional<vclqt::PlainBitmapLayout> layout = vclqt::PlainBitmapLayoutOf(bytes);
  return layout ? vclqt::DrawPlainBitmap(bytes, *layout, size) : QImage();
}

TEST(PlainBitmap, GivesQtsPixelsAtItsOwnSizeForEveryLayoutItTakes) {
  const Layout taken[] = {
      {1, 1}, {2, 3}, {3, 2}, {5, 7}, {64, 48}, {7, -5}, {1, -1},
      {6, 4, 108}, {6, 4, 124}, {5, 3, 40, 12},
  };
  for (const Layout& l : taken) {
    QByteArray bytes = MakeBitmap(l);
    QImage qt = QtReads(bytes).convertToFormat(QImage::Format_RGB32);
    SCOPED_TRACE(std::to_string(l.width) + " x " + std::to_string(l.height) + ", header " +
                 std::to_string(l.infoSize) + ", gap " + std::to_string(l.gap));
    ASSERT_FALSE(qt.isNull());
    QImage direct = Draw(bytes, qt.size());
    ASSERT_EQ(direct.format(), QImage::Format_RGB32);
    EXPECT_EQ(direct, qt);
  }
}

// The source pixel under the centre of target pixel `i` (of `to`), in floating point; on
// the edge between two pixels, the first.
int Under(int i, int from, int to) {
  double centre = (i + 0.5) * from / to;
  int under = static_cast<int>(centre);
  return under == centre && under > 0 ? under - 1 : under;
}

TEST(PlainBitmap, AtAnotherSizeEachPixelIsTheOneUnderItsCentre) {
  const struct {
    Layout layout;
    QSize size;
    bool unambiguous;  // whole-number scales, where Qt's stretch has no choice either
  } cases[] = {
      {{8, 6}, {4, 3}, true},   {{8, -6}, {4, 3}, true}, {{40, 20}, {10, 5}, true},
      {{4, 3}, {8, 6}, true},   {{3, 2}, {9, 6}, true},  {{7, 5}, {3, 2}, false},
      {{5, 7}, {11, 13}, false}, {{64, 48}, {1, 1}, false}, {{6, 4}, {6, 9}, false},
  };
  for (const auto& c : cases) {
    QByteArray bytes = MakeBitmap(c.layout);
    QImage own = QtReads(bytes).convertToFormat(QImage::Format_RGB32);
    SCOPED_TRACE(std::to_string(own.width()) + " x " + std::to_string(own.height()) + " to " +
                 std::to_string(c.size.width()) + " x " + std::to_string(c.size.height()));
    QImage drawn = Draw(bytes, c.size);
    ASSERT_EQ(drawn.size(), c.size);
    for (int y = 0; y < c.size.height(); ++y)
      for (int x = 0; x < c.size.width(); ++x)
        ASSERT_EQ(drawn.pixel(x, y), own.pixel(Under(x, own.width(), c.size.width()),
                                               Under(y, own.height(), c.size.height())))
            << "at " << x << ", " << y;
    if (c.unambiguous) {
      QImage stretched(c.size, QImage::Format_RGB32);
      QPainter painter(&stretched);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
      painter.drawImage(stretched.rect(), own);
      painter.end();
      EXPECT_EQ(drawn, stretched);
    }
  }
}

TEST(PlainBitmap, LeavesEveryOtherFileToQtsReader) {
  const Layout others[] = {
      {4, 4, 40, 0, 32},      // 32 bits a pixel
      {4, 4, 40, 0, 8},       // a palette
      {4, 4, 40, 0, 24, 1},   // compressed (RLE8 declared)
      {4, 4, 40, 0, 24, 3},   // bit fields
      {4, 4, 40, 0, 24, 0, 1},  // pixels cut short
      {4, 4, 40, 0, 24, 0, 0, -4},  // pixels said to start inside the header
      {4, 4, 40, 0, 24, 0, 0, 1000},  // pixels said to start past the end
      {4, 4, 12},             // the old core header
      {0, 4}, {4, 0},
  };
  for (const Layout& l : others) {
    SCOPED_TRACE(std::to_string(l.bits) + " bits, compression " + std::to_string(l.compression) +
                 ", header " + std::to_string(l.infoSize) + ", cut " + std::to_string(l.cutPixels) +
                 ", offset shift " + std::to_string(l.offsetShift));
    EXPECT_FALSE(vclqt::PlainBitmapLayoutOf(MakeBitmap(l)));
  }
  EXPECT_FALSE(vclqt::PlainBitmapLayoutOf(QByteArray("BM")));
  EXPECT_FALSE(vclqt::PlainBitmapLayoutOf(QByteArray()));
  QByteArray notBm = MakeBitmap({4, 4});
  notBm[0] = 'X';
  EXPECT_FALSE(vclqt::PlainBitmapLayoutOf(notBm));
}

}  // namespace

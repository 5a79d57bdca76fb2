// SPDX-License-Identifier: MIT
// The common bitmap drawn straight from its file: a wall's pictures are large uncompressed
// 24-bit bitmaps, several times the window's size. Converting every pixel (which is what Qt's
// general reader does, slowly) and then stretching the result costs a visible wait at every
// switch; taking from the file only the pixels the window shows costs a fraction of that.
// Every other file goes to Qt's reader.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cstdint>
#include <optional>

namespace vclqt {

// Where the pixels of an uncompressed 24-bit bitmap file (BI_RGB, either row order, any info
// header from 40 bytes on) lie in it.
struct PlainBitmapLayout {
  int width = 0;
  int height = 0;
  bool bottomUp = true;      // rows stored last first, as bitmaps usually are
  std::uint64_t offset = 0;  // of the first stored row
  std::uint64_t stride = 0;  // bytes a stored row takes, padding included
};

// The layout of `bytes` when it is such a bitmap and holds all its pixels; nothing otherwise,
// for the general reader to judge. Refuses nothing by size: the caller checks the declared
// size first.
std::optional<PlainBitmapLayout> PlainBitmapLayoutOf(const QByteArray& bytes);

// The bitmap at `size` (Format_RGB32) by plain pixel scaling: each pixel takes the bitmap's
// pixel under its centre (the first of two where the centre falls on their edge), with no
// smoothing across colour edges. At the bitmap's own size,
// its pixels as they are (the same as Qt's reader gives).
QImage DrawPlainBitmap(const QByteArray& bytes, const PlainBitmapLayout& layout, QSize size);

}  // namespace vclqt

// The common bitmap decoded directly: a wall's pictures are large uncompressed 24-bit
// bitmaps, which Qt's general reader takes several times longer to convert than the copy
// itself needs. Everything else goes to Qt's reader.
#pragma once

#include <QByteArray>
#include <QImage>

namespace vclqt {

// The pixels of an uncompressed 24-bit bitmap file (BI_RGB, either row order, any info
// header from 40 bytes on) as Format_RGB32, the same pixels Qt's reader gives; a null image
// when the file is not that kind or is not whole, for the general reader to judge. Refuses
// nothing by size: the caller checks the declared size first.
QImage DecodePlainBitmap(const QByteArray& bytes);

}  // namespace vclqt

// SPDX-License-Identifier: MIT
// Windows metafiles: played back by the system under a mapping that stretches them over the
// target, their size taken from the placeable header or, without one, from their own records.
#include <cstdint>
#include <string>

#include "peers.h"

namespace {

// A Windows metafile carries no size of its own. Files usually start with a placeable header
// (its bounding box in logical units and the units per inch) ahead of the metafile proper;
// without one, the metafile's own window origin and extent are its picture.
class WinMetaGraphic : public TPicture::Graphic {
 public:
  struct Extent {
    bool known = false;
    POINT origin{};
    SIZE size{};
  };

  WinMetaGraphic(HMETAFILE metafile, Extent extent, SIZE natural)
      : metafile_(metafile), extent_(extent), natural_(natural) {}
  ~WinMetaGraphic() override { DeleteMetaFile(metafile_); }
  WinMetaGraphic(const WinMetaGraphic&) = delete;
  WinMetaGraphic& operator=(const WinMetaGraphic&) = delete;

  void Draw(HDC dc, const RECT& target) const override {
    IntersectClipRect(dc, target.left, target.top, target.right, target.bottom);
    if (extent_.known) {
      SetMapMode(dc, MM_ANISOTROPIC);
      SetWindowOrgEx(dc, extent_.origin.x, extent_.origin.y, nullptr);
      SetWindowExtEx(dc, extent_.size.cx, extent_.size.cy, nullptr);
      SetViewportOrgEx(dc, target.left, target.top, nullptr);
      SetViewportExtEx(dc, vclwin::RectWidth(target), vclwin::RectHeight(target), nullptr);
    } else {
      SetViewportOrgEx(dc, target.left, target.top, nullptr);
    }
    PlayMetaFile(dc, metafile_);
  }
  SIZE NaturalSize() const override { return natural_; }

 private:
  HMETAFILE metafile_;
  Extent extent_;
  SIZE natural_;
};

std::uint16_t Word(const String& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
std::int16_t SignedWord(const String& bytes, std::size_t at) {
  return static_cast<std::int16_t>(Word(bytes, at));
}
std::uint32_t DoubleWord(const String& bytes, std::size_t at) {
  return Word(bytes, at) | (static_cast<std::uint32_t>(Word(bytes, at + 2)) << 16);
}

// The first window origin and extent the metafile sets, walking its records.
WinMetaGraphic::Extent ExtentFromRecords(const String& bits) {
  constexpr std::uint16_t kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C;
  WinMetaGraphic::Extent extent;
  bool haveOrigin = false;
  std::size_t at = static_cast<std::size_t>(Word(bits, 2)) * 2;  // the header's own size
  while (at + 6 <= bits.size()) {
    std::size_t size = static_cast<std::size_t>(DoubleWord(bits, at)) * 2;
    std::uint16_t function = Word(bits, at + 4);
    if (size < 6 || function == 0) break;  // the end record, or a malformed one
    if (at + size > bits.size()) break;
    if (function == kSetWindowOrg && size >= 10 && !haveOrigin) {
      extent.origin = POINT{SignedWord(bits, at + 8), SignedWord(bits, at + 6)};
      haveOrigin = true;
    } else if (function == kSetWindowExt && size >= 10 && !extent.known) {
      extent.size = SIZE{SignedWord(bits, at + 8), SignedWord(bits, at + 6)};
      extent.known = extent.size.cx != 0 && extent.size.cy != 0;
    }
    at += size;
  }
  return extent;
}

}  // namespace

namespace vclwin {

std::shared_ptr<TPicture::Graphic> LoadWinMetaFile(const String& path, const String& bytes) {
  constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
  constexpr std::size_t kPlaceableSize = 22, kHeaderSize = 18;

  WinMetaGraphic::Extent extent;
  SIZE natural{};
  String bits;
  if (bytes.size() >= kPlaceableSize && DoubleWord(bytes, 0) == kPlaceableKey) {
    std::int16_t left = SignedWord(bytes, 6), top = SignedWord(bytes, 8);
    std::int16_t right = SignedWord(bytes, 10), bottom = SignedWord(bytes, 12);
    std::uint16_t unitsPerInch = Word(bytes, 14);
    extent.known = right != left && bottom != top;
    extent.origin = POINT{left, top};
    extent.size = SIZE{right - left, bottom - top};
    if (unitsPerInch) {
      natural.cx = MulDiv(right - left, 96, unitsPerInch);
      natural.cy = MulDiv(bottom - top, 96, unitsPerInch);
    }
    bits = bytes.substr(kPlaceableSize);
  } else {
    bits = bytes;
  }
  if (bits.size() < kHeaderSize) ThrowInvalid(path, "metafile");
  if (!extent.known) {
    extent = ExtentFromRecords(bits);
    natural = extent.size;
  }
  if (natural.cx < 0) natural.cx = -natural.cx;
  if (natural.cy < 0) natural.cy = -natural.cy;

  HMETAFILE metafile = SetMetaFileBitsEx(static_cast<UINT>(bits.size()),
                                         reinterpret_cast<const BYTE*>(bits.data()));
  if (!metafile) ThrowInvalid(path, "metafile");
  return std::make_shared<WinMetaGraphic>(metafile, extent, natural);
}

}  // namespace vclwin

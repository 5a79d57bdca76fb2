// The picture kinds, each through the system's own reader and drawing: bitmaps and icons
// through LoadImage, enhanced metafiles through their playback, and Windows metafiles through
// the older metafile playback under a mapping that stretches them over the target.
#include <cstdint>
#include <cstring>
#include <string>

#include "peers.h"

namespace {

[[noreturn]] void ThrowCannotOpen(const String& path, DWORD code) {
  throw Exception("Cannot open file \"" + path + "\". " + vclwin::SystemMessage(code));
}

// LoadImage and GetEnhMetaFile say only that they failed; opening the file first tells a
// missing or unreadable file apart from one that is not a picture.
void RequireReadable(const String& path) {
  HANDLE file = CreateFileW(vclwin::WidePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowCannotOpen(path, GetLastError());
  CloseHandle(file);
}

[[noreturn]] void ThrowInvalid(const String& path, const char* kind) {
  throw Exception("\"" + path + "\" is not a valid " + kind);
}

class BitmapGraphic : public TPicture::Graphic {
 public:
  explicit BitmapGraphic(HBITMAP bitmap) : bitmap_(bitmap) {
    BITMAP info{};
    GetObjectA(bitmap_, sizeof info, &info);
    size_ = SIZE{info.bmWidth, info.bmHeight < 0 ? -info.bmHeight : info.bmHeight};
  }
  ~BitmapGraphic() override { DeleteObject(bitmap_); }
  BitmapGraphic(const BitmapGraphic&) = delete;
  BitmapGraphic& operator=(const BitmapGraphic&) = delete;

  void Draw(HDC dc, const RECT& target) const override {
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(source, bitmap_);
    // Plain pixel scaling, no smoothing across colour edges.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, target.left, target.top, vclwin::RectWidth(target), vclwin::RectHeight(target),
               source, 0, 0, size_.cx, size_.cy, SRCCOPY);
    SelectObject(source, old);
    DeleteDC(source);
  }
  SIZE NaturalSize() const override { return size_; }

 private:
  HBITMAP bitmap_;
  SIZE size_{};
};

class IconGraphic : public TPicture::Graphic {
 public:
  explicit IconGraphic(HICON icon) : icon_(icon) {
    ICONINFO info{};
    if (GetIconInfo(icon_, &info)) {
      BITMAP bm{};
      if (info.hbmColor && GetObjectA(info.hbmColor, sizeof bm, &bm)) {
        size_ = SIZE{bm.bmWidth, bm.bmHeight};
      } else if (info.hbmMask && GetObjectA(info.hbmMask, sizeof bm, &bm)) {
        size_ = SIZE{bm.bmWidth, bm.bmHeight / 2};  // the AND and XOR masks, one above the other
      }
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
    }
  }
  ~IconGraphic() override { DestroyIcon(icon_); }
  IconGraphic(const IconGraphic&) = delete;
  IconGraphic& operator=(const IconGraphic&) = delete;

  void Draw(HDC dc, const RECT& target) const override {
    DrawIconEx(dc, target.left, target.top, icon_, vclwin::RectWidth(target),
               vclwin::RectHeight(target), 0, nullptr, DI_NORMAL);
  }
  SIZE NaturalSize() const override { return size_; }

 private:
  HICON icon_;
  SIZE size_{};
};

class EnhMetaGraphic : public TPicture::Graphic {
 public:
  explicit EnhMetaGraphic(HENHMETAFILE metafile) : metafile_(metafile) {
    ENHMETAHEADER header{};
    if (GetEnhMetaFileHeader(metafile_, sizeof header, &header)) {
      // The frame is in hundredths of a millimetre of the device the picture was made on.
      const RECTL& f = header.rclFrame;
      if (header.szlMillimeters.cx > 0 && header.szlMillimeters.cy > 0) {
        size_.cx = MulDiv(f.right - f.left, header.szlDevice.cx, header.szlMillimeters.cx * 100);
        size_.cy = MulDiv(f.bottom - f.top, header.szlDevice.cy, header.szlMillimeters.cy * 100);
      }
      if (size_.cx <= 0 || size_.cy <= 0) {
        size_.cx = header.rclBounds.right - header.rclBounds.left + 1;
        size_.cy = header.rclBounds.bottom - header.rclBounds.top + 1;
      }
    }
  }
  ~EnhMetaGraphic() override { DeleteEnhMetaFile(metafile_); }
  EnhMetaGraphic(const EnhMetaGraphic&) = delete;
  EnhMetaGraphic& operator=(const EnhMetaGraphic&) = delete;

  // Playback maps the picture's frame onto the target: that is the stretch.
  void Draw(HDC dc, const RECT& target) const override { PlayEnhMetaFile(dc, metafile_, &target); }
  SIZE NaturalSize() const override { return size_; }

 private:
  HENHMETAFILE metafile_;
  SIZE size_{};
};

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

std::wstring WidePath(const String& path) {
  if (path.empty()) return std::wstring();
  const int size = static_cast<int>(path.size());
  UINT codePage = CP_UTF8;
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (units <= 0) {
    codePage = CP_ACP;
    units = MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  }
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(codePage, 0, path.data(), size, wide.data(), units);
  return wide;
}

String ReadWholeFile(const String& path) {
  HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowCannotOpen(path, GetLastError());
  String bytes;
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(file);
      throw Exception("Cannot read file \"" + path + "\". " + SystemMessage(code));
    }
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  CloseHandle(file);
  return bytes;
}

std::shared_ptr<TPicture::Graphic> LoadBitmapFile(const String& path) {
  RequireReadable(path);
  auto bitmap = static_cast<HBITMAP>(LoadImageW(nullptr, WidePath(path).c_str(), IMAGE_BITMAP, 0, 0,
                                                LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (!bitmap) ThrowInvalid(path, "bitmap");
  return std::make_shared<BitmapGraphic>(bitmap);
}

std::shared_ptr<TPicture::Graphic> LoadIconFile(const String& path) {
  RequireReadable(path);
  // Size 0 without LR_DEFAULTSIZE: the icon's own first image, at its own size.
  auto icon = static_cast<HICON>(
      LoadImageW(nullptr, WidePath(path).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
  if (!icon) ThrowInvalid(path, "icon");
  return std::make_shared<IconGraphic>(icon);
}

std::shared_ptr<TPicture::Graphic> LoadEnhMetaFile(const String& path) {
  RequireReadable(path);
  HENHMETAFILE metafile = GetEnhMetaFileW(WidePath(path).c_str());
  if (!metafile) ThrowInvalid(path, "metafile");
  return std::make_shared<EnhMetaGraphic>(metafile);
}

std::shared_ptr<TPicture::Graphic> LoadWinMetaFile(const String& path) {
  constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
  constexpr std::size_t kPlaceableSize = 22, kHeaderSize = 18;
  String bytes = ReadWholeFile(path);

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

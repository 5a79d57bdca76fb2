// SPDX-License-Identifier: MIT
// Bitmaps and icons: made by the system's bitmap and icon calls from the bytes of the file and
// drawn stretched over any target, with plain pixel scaling.
#include "peers.h"

namespace {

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

}  // namespace

namespace vclwin {

std::shared_ptr<TPicture::Graphic> LoadBitmapFile(const String& path, const String& bytes) {
  // The file's header, then a packed bitmap (its info header, colours and pixels) as the
  // system's bitmap calls take it. The shared check has made sure the file holds the colours
  // and pixels its headers declare, compressed pixels by the image size their header must give
  // (the system's decoder is handed no other bound).
  constexpr std::size_t kFileHeader = 14;
  if (bytes.size() < kFileHeader + sizeof(BITMAPCOREHEADER) || bytes[0] != 'B' || bytes[1] != 'M')
    ThrowInvalid(path, "bitmap");
  const auto* file = reinterpret_cast<const unsigned char*>(bytes.data());
  const DWORD offset = file[10] | (file[11] << 8) | (file[12] << 16) | (static_cast<DWORD>(file[13]) << 24);
  if (offset < kFileHeader || offset > bytes.size()) ThrowInvalid(path, "bitmap");
  const auto* info = reinterpret_cast<const BITMAPINFO*>(file + kFileHeader);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT, file + offset, info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (!bitmap) ThrowInvalid(path, "bitmap");
  return std::make_shared<BitmapGraphic>(bitmap);
}

std::shared_ptr<TPicture::Graphic> LoadIconFile(const String& path, const String& bytes) {
  // The icon's own first image, at its own size: the directory's first entry names where its
  // image lies (the shared check has made sure it lies inside the file).
  constexpr std::size_t kDirectory = 6, kEntry = 16;
  if (bytes.size() < kDirectory + kEntry) ThrowInvalid(path, "icon");
  const auto* file = reinterpret_cast<const unsigned char*>(bytes.data());
  auto dword = [file](std::size_t at) {
    return file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (static_cast<DWORD>(file[at + 3]) << 24);
  };
  const DWORD length = dword(kDirectory + 8), offset = dword(kDirectory + 12);
  if ((file[2] | (file[3] << 8)) != 1 || length == 0 || offset > bytes.size() ||
      length > bytes.size() - offset)
    ThrowInvalid(path, "icon");
  auto icon = CreateIconFromResourceEx(const_cast<PBYTE>(file + offset), length, TRUE, 0x00030000, 0,
                                       0, LR_DEFAULTCOLOR);
  if (!icon) ThrowInvalid(path, "icon");
  return std::make_shared<IconGraphic>(icon);
}

}  // namespace vclwin

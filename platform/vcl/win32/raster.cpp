// SPDX-License-Identifier: MIT
// Bitmaps and icons: read by the system's LoadImage and drawn stretched over any target, with
// plain pixel scaling.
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

}  // namespace vclwin

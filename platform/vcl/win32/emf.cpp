// SPDX-License-Identifier: MIT
// Enhanced metafiles: made by the system from the file's bytes and played back over the target, which is their
// stretch.
#include "peers.h"

namespace {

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

}  // namespace

namespace vclwin {

std::shared_ptr<TPicture::Graphic> LoadEnhMetaFile(const String& path, const String& bytes) {
  HENHMETAFILE metafile =
      SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), reinterpret_cast<const BYTE*>(bytes.data()));
  if (!metafile) ThrowInvalid(path, "enhanced metafile");
  return std::make_shared<EnhMetaGraphic>(metafile);
}

}  // namespace vclwin

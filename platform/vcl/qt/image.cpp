// SPDX-License-Identifier: MIT
// The image control and its picture: the kind is picked by the file's extension, as VCL's
// TPicture does, and the picture is drawn over the control (stretched when Stretch is on).
#include <QPainter>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "engine.h"
#include "peers.h"
#include "prefault.h"

namespace {

struct ImagePeer : TControlPeer {
  bool stretch = false;
  TImage* image = nullptr;
};

class ImageWidget : public QWidget {
 public:
  ImageWidget(QWidget* parent, ImagePeer* peer) : QWidget(parent), peer_(peer) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& graphic = peer_->image->Picture->GetGraphic();
    if (!graphic) return;
    QPainter painter(this);
    QRect target = peer_->stretch ? rect() : QRect(QPoint(0, 0), graphic->NaturalSize());
    graphic->Draw(painter, target);
  }

 private:
  ImagePeer* peer_;
};

}  // namespace

namespace vclqt {

void RefuseOversizedPicture(const String& path, long long width, long long height) {
  if (width <= 0 || height <= 0) return;  // an empty picture is its decoder's to judge
  // Four bytes a pixel, as every picture is drawn from 32-bit pixels in the end.
  if (width <= kMaxPictureBytes / 4 && height <= kMaxPictureBytes / 4 && width * height <= kMaxPictureBytes / 4)
    return;
  throw Exception("\"" + path + "\" is too large a picture (" + std::to_string(width) + " x " +
                  std::to_string(height) + " pixels)");
}

QByteArray ReadPictureFile(const String& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int error = errno;
    throw Exception("Cannot open file \"" + path + "\". " + std::strerror(error));
  }
  // Read whole straight into the array the decoders take: a wall's bitmap is tens of
  // megabytes, which a character at a time and a copy afterwards would make a visible wait.
  // The array is given the file's size and no more, so a small picture takes no more memory
  // than it needs.
  QByteArray bytes;
  in.seekg(0, std::ios::end);
  std::streamoff length = in.tellg();
  in.clear();  // a file that cannot seek is read from its start all the same
  in.seekg(0, std::ios::beg);
  in.clear();
  if (length > 0) {
    bytes.reserve(static_cast<qsizetype>(length));  // exactly: resizing alone would round up
    bytes.resize(static_cast<qsizetype>(length));
    vclqt::PrefaultForWriting(bytes.data(), static_cast<std::size_t>(length));
    in.read(bytes.data(), bytes.size());
    bytes.resize(static_cast<qsizetype>(in.gcount()));
  }
  // Whatever the file holds beyond the size it had (it grew meanwhile, or could not tell).
  constexpr qsizetype kBlock = 64 << 10;
  while (in && in.peek() != std::char_traits<char>::eof()) {
    qsizetype had = bytes.size();
    bytes.resize(had + kBlock);
    in.read(bytes.data() + had, kBlock);
    bytes.resize(had + static_cast<qsizetype>(in.gcount()));
  }
  if (in.bad()) throw Exception("Cannot read file \"" + path + "\"");
  return bytes;
}

}  // namespace vclqt

void TPicture::LoadFromFile(const String& FileName) {
  String kind = PictureKindOf(FileName);
  QByteArray bytes = vclqt::ReadPictureFile(FileName);
  std::shared_ptr<Graphic> loaded;
  if (kind == "bmp")
    loaded = vclqt::DecodeRaster(FileName, bytes, "BMP");
  else if (kind == "ico")
    loaded = vclqt::DecodeRaster(FileName, bytes, "ICO");
  else if (kind == "emf")
    loaded = vclqt::DecodeEmf(FileName, bytes);
  else
    loaded = vclqt::DecodeWmf(FileName, bytes);

  graphic_ = std::move(loaded);
  TControlPeer* peer = owner_->Peer();
  peer->Do([w = peer->widget] {
    if (w) w->update();
  });
}

TImage::TImage(TForm* AOwner)
    : TControl(AOwner, [AOwner] {
        auto peer = std::make_unique<ImagePeer>();
        peer->form = AOwner;
        peer->widget = new ImageWidget(AOwner->FormPeer()->window, peer.get());
        peer->widget->hide();
        return std::unique_ptr<TControlPeer>(std::move(peer));
      }()),
      Picture(nullptr),
      Stretch([this] { return static_cast<ImagePeer*>(Peer())->stretch; },
              [this](const bool& v) {
                static_cast<ImagePeer*>(Peer())->stretch = v;
                Peer()->Do([w = Peer()->widget] {
                  if (w) w->update();
                });
              }),
      picture_(std::make_unique<TPicture>(this)) {
  Picture = picture_.get();
  static_cast<ImagePeer*>(Peer())->image = this;
}

TImage::~TImage() {
  // The widget paints from the picture: it goes first.
  if (Peer()->widget) delete Peer()->widget.data();
}

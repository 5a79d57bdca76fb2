// SPDX-License-Identifier: MIT
// The image control and its picture: the kind is picked by the file's extension, as VCL's
// TPicture does, and the picture is drawn over the control (stretched when Stretch is on).
#include <QPainter>
#include <QWidget>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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

// What a file that is not a plain file is, in the words of the message.
const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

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
  // Looked at before it is opened only so that a device is not opened at all (opening some
  // does something); what decides is what the one open descriptor is, below.
  struct stat named {};
  if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
    throw Exception(NotAPictureFileMessage(path, KindOfFile(named.st_mode)));
  // Without blocking: a FIFO put in place of the file meanwhile would otherwise hold the
  // window's thread until someone writes to it.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    throw EFOpenError(path, std::strerror(error));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    int error = errno;
    throw Exception("Cannot read file \"" + path + "\". " + std::strerror(error));
  }
  if (!S_ISREG(opened.st_mode)) throw Exception(NotAPictureFileMessage(path, KindOfFile(opened.st_mode)));
  const auto length = static_cast<std::uint64_t>(opened.st_size);
  if (length > kMaxPictureFileBytes) throw Exception(PictureFileTooLargeMessage(path, length));

  // Read whole straight into the array the decoders take: a wall's bitmap is tens of
  // megabytes, which a piece at a time and a copy afterwards would make a visible wait. The
  // array is given the file's size and one byte more, which tells a file that grew meanwhile
  // (read on, within the bound) from one read to its end.
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(length + 1));  // exactly: resizing alone would round up
  bytes.resize(static_cast<qsizetype>(length + 1));
  PrefaultForWriting(bytes.data(), static_cast<std::size_t>(length));
  qsizetype got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (static_cast<std::uint64_t>(got) > kMaxPictureFileBytes)
        throw Exception(PictureFileTooLargeMessage(path, static_cast<std::uint64_t>(got)));
      bytes.resize(got + (64 << 10));
    }
    ssize_t n = read(fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      throw Exception("Cannot read file \"" + path + "\". " + std::strerror(error));
    }
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace vclqt

void TPicture::LoadFromFile(const String& FileName) {
  // Opened before its kind is judged, so that a file that is not there is always the open's
  // error, as the window's start treats it.
  QByteArray bytes = vclqt::ReadPictureFile(FileName);
  String kind = PictureKindOf(FileName);
  const auto size = static_cast<std::size_t>(bytes.size());
  CheckDeclaredLength(FileName, kind, bytes.constData(), size);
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

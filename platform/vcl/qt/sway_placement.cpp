// SPDX-License-Identifier: MIT
// Under sway, the borderless window asks sway itself where to stand. sway floats an XWayland
// dialog but centres it on its output, whatever the X rectangle asked for, and moves it when
// outputs come and go; it honours only its own commands. So the window's placer speaks sway's
// IPC (the socket in SWAYSOCK; i3's protocol: "i3-ipc", a 32-bit length, a 32-bit type, a
// JSON payload) and, for exactly this X window ([id=...]), runs "floating enable, border none,
// resize set ..., move absolute position ..." when sway takes the window on and whenever
// sway's outputs change while the rectangle lies on one of them; and, while the program keeps
// the display on, asks sway to keep its idle blanking off while the window is visible. It
// waits on sway's events (SUBSCRIBE) in Qt's event loop; nothing polls. Elsewhere (no
// SWAYSOCK) it does nothing.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "peers.h"
#include "winapi.h"

namespace vclqt {

namespace {

constexpr char kMagic[] = "i3-ipc";
constexpr std::size_t kMagicLength = 6;
constexpr std::size_t kHeaderLength = kMagicLength + 8;
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kSubscribe = 2;
constexpr std::uint32_t kGetOutputs = 3;
constexpr std::uint32_t kOutputEvent = 0x80000001u;
constexpr std::uint32_t kWindowEvent = 0x80000003u;
// A payload larger than this is not sway talking; the connection is given up.
constexpr std::uint32_t kLargestPayload = 16u << 20;

int ConnectTo(const char* path) {
  sockaddr_un address{};
  if (std::strlen(path) >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SwayPlacer : public QObject {
 public:
  SwayPlacer(QWidget* window, int fd) : QObject(window), fd_(fd), notifier_(fd, QSocketNotifier::Read, this) {
    setObjectName("glimmerpane-sway-placer");
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
    Send(kSubscribe, R"(["window","output"])");
  }
  ~SwayPlacer() override { Close(); }

  // The rectangle and the X window it is for; asked for at once, in case sway already has the
  // window, and again when sway says it took the window on.
  bool Connected() const { return fd_ >= 0; }

  void Place(const QRect& rect, unsigned long xWindow) {
    rect_ = rect;
    xWindow_ = xWindow;
    placedOnce_ = false;
    RunPlacement();
  }

 private:
  void RunPlacement() {
    if (fd_ < 0 || xWindow_ == 0) return;
    std::string command =
        "[id=" + std::to_string(xWindow_) + "] floating enable, border none, resize set width " +
        std::to_string(rect_.width()) + " px height " + std::to_string(rect_.height()) +
        " px, move absolute position " + std::to_string(rect_.x()) + " px " + std::to_string(rect_.y()) + " px";
    // sway's idle (swayidle) heeds neither the X screen saver nor the session bus, only an
    // inhibitor on a view; and it drops a view's inhibitor when the view is unmapped, which the
    // window is when its border goes, so a `for_window` rule in the user's config does not
    // hold. The window asks for it itself, each time sway takes it on, when the program has
    // asked the thread's execution state to keep the display on (a call without ES_CONTINUOUS
    // only reads that state back).
    if (SetThreadExecutionState(0) & ES_DISPLAY_REQUIRED) command += ", inhibit_idle visible";
    Send(kRunCommand, command);
  }

  void Send(std::uint32_t type, const std::string& payload) {
    if (fd_ < 0) return;
    std::string message(kMagic, kMagicLength);
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char*>(&length), 4);
    message.append(reinterpret_cast<const char*>(&type), 4);
    message += payload;
    // A few hundred bytes on a local socket: written whole at once, or sway is gone or stuck,
    // and the GUI thread does not wait for it.
    if (send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(message.size()))
      Close();
  }

  void Read() {
    char chunk[65536];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got <= 0) {
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) Close();  // sway ended
      return;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    while (buffer_.size() >= kHeaderLength) {
      std::uint32_t length = 0, type = 0;
      std::memcpy(&length, buffer_.data() + kMagicLength, 4);
      std::memcpy(&type, buffer_.data() + kMagicLength + 4, 4);
      if (buffer_.compare(0, kMagicLength, kMagic) != 0 || length > kLargestPayload) {
        Close();
        return;
      }
      if (buffer_.size() < kHeaderLength + length) return;
      const QByteArray payload(buffer_.data() + kHeaderLength, static_cast<qsizetype>(length));
      buffer_.erase(0, kHeaderLength + length);
      Handle(type, payload);
      if (fd_ < 0) return;
    }
  }

  void Handle(std::uint32_t type, const QByteArray& payload) {
    if (type == kSubscribe) {
      // sway reads its socket and maps X windows in one loop, in whichever order they came:
      // a window it took on before it read the subscription had its "new" and "focus" sent to
      // nobody. Asked once more now, such a window is placed; one not taken on yet fails this
      // and is placed at its "new".
      RunPlacement();
      return;
    }
    if (type == kOutputEvent) {
      // An output came, went or changed: sway may have moved the window to another one. Which
      // outputs there are now is asked first: moved back while its output is away, the window
      // would stand on none.
      Send(kGetOutputs, "");
      return;
    }
    if (type == kGetOutputs) {
      for (const QJsonValue& output : QJsonDocument::fromJson(payload).array()) {
        const QJsonObject o = output.toObject();
        const QJsonObject r = o.value("rect").toObject();
        const QRect area(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(),
                         r.value("height").toInt());
        if (o.value("active").toBool() && area.intersects(rect_)) {
          RunPlacement();
          return;
        }
      }
      return;
    }
    if (type != kWindowEvent) return;  // the answers to our own requests
    const QJsonObject event = QJsonDocument::fromJson(payload).object();
    const QJsonObject container = event.value("container").toObject();
    if (static_cast<unsigned long>(container.value("window").toDouble()) != xWindow_) return;
    const QString change = event.value("change").toString();
    // "new" is sway taking the window on; its "focus" follows, in case "new" came before the
    // subscription did.
    if (change == "new" || (change == "focus" && !placedOnce_)) {
      placedOnce_ = true;
      RunPlacement();
    }
  }

  void Close() {
    notifier_.setEnabled(false);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_;
  QSocketNotifier notifier_;
  std::string buffer_;
  QRect rect_;
  unsigned long xWindow_ = 0;
  bool placedOnce_ = false;
};

}  // namespace

namespace {
// The placer is a plain QObject (no meta-object of its own), so it is found by its C++ type:
// a lookup through Qt's meta-objects would match any child of the window.
SwayPlacer* PlacerOf(QWidget* window) {
  for (QObject* child : window->children())
    if (auto* placer = dynamic_cast<SwayPlacer*>(child)) return placer;
  return nullptr;
}
}  // namespace

bool SwayPlaces(QWidget* window) {
  // A placer whose connection was lost still means sway: asked to place, it connects again.
  return window && PlacerOf(window);
}

void AskSwayToPlace(QWidget* window, const QRect& rect) {
  const char* socketPath = std::getenv("SWAYSOCK");
  if (!window || !socketPath || !*socketPath) return;
  auto* placer = PlacerOf(window);
  if (placer && !placer->Connected()) {
    // The connection was lost (a short send, an error, sway dropping a reader that fell
    // behind): a new placer, with a new connection and subscription, takes over. Never from
    // inside the placer's own handlers, which call nothing of the form.
    delete placer;
    placer = nullptr;
  }
  if (!placer) {
    const int fd = ConnectTo(socketPath);
    if (fd < 0) return;  // not sway's after all, or sway is gone: the X requests stand from now on
    placer = new SwayPlacer(window, fd);
  }
  placer->Place(rect, static_cast<unsigned long>(window->winId()));
}

}  // namespace vclqt

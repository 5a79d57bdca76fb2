// SPDX-License-Identifier: MIT
// Windows metafiles: libwmf plays the records into memory through its gd device at the size
// they are drawn at, so the picture stays sharp at any stretch.
#include <QImage>
#include <QPainter>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers.h"

extern "C" {
#include <libwmf/api.h>
#include <libwmf/gd.h>
}

namespace {

// The rectangle the picture declares, in the player's units (points): the placeable
// header's bounds when there is one, as Windows stretches exactly that; otherwise what the
// records cover.
wmfD_Rect PictureFrame(wmfAPI* api, const wmfD_Rect& scanned) {
  const wmfPlaceableMetaHeader* header =
      api->File && api->File->placeable ? api->File->pmh : nullptr;
  if (!header || header->Inch == 0 || header->Right <= header->Left ||
      header->Bottom <= header->Top)
    return scanned;
  double toPoints = 72.0 / header->Inch;
  wmfD_Rect frame;
  frame.TL.x = static_cast<float>(header->Left * toPoints);
  frame.TL.y = static_cast<float>(header->Top * toPoints);
  frame.BR.x = static_cast<float>(header->Right * toPoints);
  frame.BR.y = static_cast<float>(header->Bottom * toPoints);
  return frame;
}

std::uint32_t LittleEndianAt(const QByteArray& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<qsizetype>(at) + i]);
  return v;
}

// The player sizes its buffers from the header as written (a record buffer of the declared
// largest record, in 16-bit words) and trusts record sizes: a hostile header makes it ask
// for gigabytes. Hand it only a file whose header is a metafile header, whose records each
// lie inside the file, and whose declared largest record is one the file can hold and no
// record exceeds.
bool HeaderAndRecordsAreSane(const QByteArray& b) {
  const std::size_t total = static_cast<std::size_t>(b.size());
  std::size_t at = 0;
  if (total >= 22 && LittleEndianAt(b, 0, 4) == 0x9AC6CDD7u) at = 22;  // placeable header
  if (total - at < 18) return false;
  std::uint32_t type = LittleEndianAt(b, at, 2), headerWords = LittleEndianAt(b, at + 2, 2);
  std::uint32_t maxRecord = LittleEndianAt(b, at + 12, 4);
  if ((type != 1 && type != 2) || headerWords != 9) return false;
  std::size_t records = at + 18;
  if (maxRecord < 3 || maxRecord > (total - records) / 2) return false;
  for (at = records; total - at >= 6;) {
    std::uint32_t words = LittleEndianAt(b, at, 4), function = LittleEndianAt(b, at + 4, 2);
    if (words < 3 || words > maxRecord || words > (total - at) / 2) return false;
    if (function == 0) break;  // the end-of-file record
    at += std::size_t{words} * 2;
  }
  return true;
}

// Plays `bytes` at `width` x `height` into PNG bytes; false when the metafile cannot be
// read. With a size of 0 x 0 it only checks that the records can be read. Uses nothing but
// the library, so it can run in a child process.
bool PlayToPng(const QByteArray& bytes, unsigned width, unsigned height, std::string* png) {
  wmfAPI* api = nullptr;
  wmfAPI_Options options;
  std::memset(&options, 0, sizeof options);
  options.function = wmf_gd_function;
  // Bad input is reported as an exception; the library keeps its own messages to itself.
  unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR;
  if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
    if (api) wmf_api_destroy(api);
    return false;
  }
  std::vector<unsigned char> buffer(bytes.begin(), bytes.end());
  bool readable = false;
  wmfD_Rect bbox;
  if (wmf_mem_open(api, buffer.data(), static_cast<long>(buffer.size())) == wmf_E_None &&
      wmf_scan(api, 0, &bbox) == wmf_E_None) {
    readable = true;
    if (width > 0 && height > 0) {
      // The player writes the picture out as PNG (into memory): handing over its own image
      // instead would leave that image behind at every play, as the library exports nothing
      // to free it with.
      auto* gd = WMF_GD_GetData(api);
      char* out = nullptr;
      std::size_t outLength = 0;
      std::FILE* file = (gd->flags & WMF_GD_SUPPORTS_PNG) ? open_memstream(&out, &outLength) : nullptr;
      if (file) {
        gd->type = wmf_gd_png;
        gd->file = file;
        gd->flags |= WMF_GD_OUTPUT_FILE;
        gd->bbox = PictureFrame(api, bbox);
        gd->width = width;
        gd->height = height;
        bool played = wmf_play(api, 0, &bbox) == wmf_E_None;
        wmf_api_destroy(api);
        api = nullptr;
        std::fclose(file);
        if (played && out) png->assign(out, outLength);
        std::free(out);
      }
    }
  }
  if (api) wmf_api_destroy(api);
  return readable;
}

// The player's drawing device puts no bound on the work one record asks for: a pen
// thousands of pixels wide along a long line keeps it busy for minutes, which in the window
// would stall every paint. It plays in a child process that is ended at the deadline.
constexpr int kPlayDeadlineMs = 2000;

enum class PlayResult { kUnreadable, kPlayed, kTooSlow };

// Plays `bytes` at `size` (0 x 0: only reads the records); `image` is null when the
// metafile cannot be drawn at that size.
PlayResult Play(const QByteArray& bytes, QSize size, QImage* image) {
  *image = QImage();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return PlayResult::kUnreadable;
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return PlayResult::kUnreadable;
  }
  if (child == 0) {
    close(fds[0]);
    std::string png;
    bool readable = PlayToPng(bytes, static_cast<unsigned>(std::max(size.width(), 0)),
                              static_cast<unsigned>(std::max(size.height(), 0)), &png);
    png.insert(png.begin(), readable ? '1' : '0');
    for (std::size_t at = 0; at < png.size();) {
      ssize_t n = write(fds[1], png.data() + at, png.size() - at);
      if (n <= 0) _exit(1);
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string reply;
  bool tooSlow = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPlayDeadlineMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd wait{fds[0], POLLIN, 0};
    int ready = left > 0 ? poll(&wait, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      tooSlow = true;
      kill(child, SIGKILL);
      break;
    }
    char chunk[65536];
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (tooSlow) return PlayResult::kTooSlow;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty() || reply[0] != '1')
    return PlayResult::kUnreadable;
  if (size.width() > 0 && size.height() > 0 && reply.size() > 1) {
    image->loadFromData(reinterpret_cast<const uchar*>(reply.data() + 1), static_cast<int>(reply.size() - 1), "PNG");
    if (image->size() != size) *image = QImage();
  }
  return PlayResult::kPlayed;
}

class WmfGraphic : public TPicture::Graphic {
 public:
  explicit WmfGraphic(QByteArray bytes) : bytes_(std::move(bytes)) {}
  void Draw(QPainter& painter, const QRect& target) override {
    if (target.isEmpty()) return;
    // A size that could not be drawn is not tried again at every paint.
    if (played_ != target.size()) {
      Play(bytes_, target.size(), &cache_);
      played_ = target.size();
    }
    if (!cache_.isNull()) painter.drawImage(target.topLeft(), cache_);
  }
  QSize NaturalSize() const override { return {256, 256}; }

 private:
  QByteArray bytes_;
  QImage cache_;
  QSize played_;
};

}  // namespace

namespace vclqt {

std::shared_ptr<TPicture::Graphic> DecodeWmf(const String& path, const QByteArray& bytes) {
  // Played once at its own size: a file the player cannot read or cannot draw in time is
  // refused now rather than left to stall or blank the window later.
  QImage trial;
  PlayResult result = HeaderAndRecordsAreSane(bytes) ? Play(bytes, QSize(256, 256), &trial)
                                                     : PlayResult::kUnreadable;
  if (result == PlayResult::kTooSlow)
    throw Exception("\"" + path + "\" is not a valid metafile (it takes too long to draw)");
  if (result != PlayResult::kPlayed) throw Exception("\"" + path + "\" is not a valid metafile");
  return std::make_shared<WmfGraphic>(bytes);
}

}  // namespace vclqt

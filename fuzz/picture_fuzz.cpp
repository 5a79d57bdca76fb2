// SPDX-License-Identifier: MIT
// Arbitrary bytes as a picture file of one kind (chosen when the target is built), through
// the length check and the decoder the image control uses and then drawn, as the window would draw it, both at
// its own size (within reason) and stretched. A bad file must end as the layer's Exception
// naming the file; anything else (a crash, a hang, an abort on memory) is a fault.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/vcl/engine.h"
#include "platform/vcl/qt/peers.h"

#ifndef PICTURE_KIND
#error "PICTURE_KIND must name the picture kind: bmp, ico, emf or wmf"
#endif
#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)

namespace {

const char* const kKind = STRINGIFY(PICTURE_KIND);
const String kPath = String("hostile.") + kKind;

std::shared_ptr<TPicture::Graphic> Decode(const QByteArray& bytes) {
  String kind = kKind;
  if (kind == "bmp") return vclqt::DecodeRaster(kPath, bytes, "BMP");
  if (kind == "ico") return vclqt::DecodeRaster(kPath, bytes, "ICO");
  if (kind == "emf") return vclqt::DecodeEmf(kPath, bytes);
  return vclqt::DecodeWmf(kPath, bytes);
}

void DrawInto(TPicture::Graphic& graphic, QSize size) {
  QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) std::abort();
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  graphic.Draw(painter, QRect(QPoint(0, 0), size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new QGuiApplication(*argc, *argv);  // lives as long as the process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // The length check the loader makes first reads the same headers. A file it refuses is
  // decoded all the same: the decoders must hold on every input, not only on those it lets by.
  try {
    CheckDeclaredLength(kPath, kKind, bytes.constData(), size);
  } catch (const Exception&) {
  }
  std::shared_ptr<TPicture::Graphic> graphic;
  try {
    graphic = Decode(bytes);
  } catch (const Exception& e) {
    if (e.Message.find(kPath) == String::npos) {
      std::fprintf(stderr, "error without the file's name: %s\n", e.Message.c_str());
      std::abort();
    }
    return 0;
  }
  if (!graphic) std::abort();
  QSize natural = graphic->NaturalSize();
  // What the window would draw unstretched, cut down to what a screen can show.
  QSize shown = natural.boundedTo(QSize(512, 512)).expandedTo(QSize(1, 1));
  DrawInto(*graphic, shown);
  DrawInto(*graphic, QSize(37, 23));
  return 0;
}

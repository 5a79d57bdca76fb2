// SPDX-License-Identifier: MIT
// Writes the end-to-end test pictures into the folder given: the same 64 x 64 picture of four
// coloured quadrants as bmp, ico, png (Qt's writers), emf and wmf (libuemf, a real metafile
// producer), so every kind can be checked by the same pixels.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <string>

extern "C" {
#include <uemf.h>
#include <uwmf.h>
}

namespace {

constexpr int kSize = 64;
constexpr int kHalf = kSize / 2;

struct Quadrant {
  int left, top;
  int r, g, b;
};
// Top left red, top right green, bottom left blue, bottom right yellow.
constexpr Quadrant kQuadrants[] = {
    {0, 0, 255, 0, 0}, {kHalf, 0, 0, 255, 0}, {0, kHalf, 0, 0, 255}, {kHalf, kHalf, 255, 255, 0}};

bool WriteRaster(const std::string& path, const char* format) {
  QImage image(kSize, kSize, QImage::Format_RGB32);
  QPainter painter(&image);
  for (const auto& q : kQuadrants)
    painter.fillRect(q.left, q.top, kHalf, kHalf, QColor(q.r, q.g, q.b));
  painter.end();
  return image.save(QString::fromStdString(path), format);
}

bool WriteEmf(const std::string& path) {
  EMFTRACK* et = nullptr;
  EMFHANDLES* eht = nullptr;
  if (emf_start(path.c_str(), 100000, 25000, &et) || emf_htable_create(128, 128, &eht)) return false;
  // Device of 1920 x 1080 pixels on 508 x 286 mm: 96 pixels per inch; the frame is in 0.01 mm.
  U_RECTL bounds = rectl_set(pointl_set(0, 0), pointl_set(kSize - 1, kSize - 1));
  int frameSize = kSize * 2540 / 96;
  U_RECTL frame = rectl_set(pointl_set(0, 0), pointl_set(frameSize, frameSize));
  emf_append(reinterpret_cast<PU_ENHMETARECORD>(U_EMRHEADER_set(
                 bounds, frame, nullptr, 0, nullptr, sizel_set(1920, 1080), sizel_set(508, 286), 0)),
             et, 1);
  emf_append(reinterpret_cast<PU_ENHMETARECORD>(selectobject_set(U_NULL_PEN, eht)), et, 1);
  for (const auto& q : kQuadrants) {
    uint32_t brush = 0;
    emf_append(reinterpret_cast<PU_ENHMETARECORD>(createbrushindirect_set(
                   &brush, eht, logbrush_set(U_BS_SOLID, U_RGB(q.r, q.g, q.b), 0))),
               et, 1);
    emf_append(reinterpret_cast<PU_ENHMETARECORD>(selectobject_set(brush, eht)), et, 1);
    // A rectangle drawn without a pen leaves out its right and bottom edge: one more pixel.
    emf_append(reinterpret_cast<PU_ENHMETARECORD>(U_EMRRECTANGLE_set(rectl_set(
                   pointl_set(q.left, q.top), pointl_set(q.left + kHalf + 1, q.top + kHalf + 1)))),
               et, 1);
    emf_append(reinterpret_cast<PU_ENHMETARECORD>(deleteobject_set(&brush, eht)), et, 1);
  }
  emf_append(reinterpret_cast<PU_ENHMETARECORD>(U_EMREOF_set(0, nullptr, et)), et, 1);
  bool ok = emf_finish(et, eht) == 0;
  emf_free(&et);
  emf_htable_free(&eht);
  return ok;
}

bool WriteWmf(const std::string& path) {
  WMFTRACK* wt = nullptr;
  WMFHANDLES* wht = nullptr;
  if (wmf_start(path.c_str(), 100000, 25000, &wt) || wmf_htable_create(128, 128, &wht)) return false;
  U_PAIRF inches{static_cast<float>(kSize) / 96.0f, static_cast<float>(kSize) / 96.0f};
  wmf_header_append(reinterpret_cast<U_METARECORD*>(U_WMRHEADER_set(&inches, 96)), wt, 1);
  wmf_append(reinterpret_cast<U_METARECORD*>(U_WMRSETWINDOWORG_set(point16_set(0, 0))), wt, 1);
  wmf_append(reinterpret_cast<U_METARECORD*>(U_WMRSETWINDOWEXT_set(point16_set(kSize, kSize))), wt, 1);
  // Without a null pen every rectangle would get a black border.
  uint32_t pen = 0;
  wmf_append(reinterpret_cast<U_METARECORD*>(
                 wcreatepenindirect_set(&pen, wht, U_PEN_set(U_PS_NULL, 1, U_RGB(0, 0, 0)))),
             wt, 1);
  wmf_append(reinterpret_cast<U_METARECORD*>(wselectobject_set(pen, wht)), wt, 1);
  for (const auto& q : kQuadrants) {
    uint32_t brush = 0;
    wmf_append(reinterpret_cast<U_METARECORD*>(wcreatebrushindirect_set(
                   &brush, wht, U_WLOGBRUSH_set(U_BS_SOLID, U_RGB(q.r, q.g, q.b), 0))),
               wt, 1);
    wmf_append(reinterpret_cast<U_METARECORD*>(wselectobject_set(brush, wht)), wt, 1);
    wmf_append(reinterpret_cast<U_METARECORD*>(U_WMRRECTANGLE_set(U_RECT16_set(
                   point16_set(static_cast<int16_t>(q.left), static_cast<int16_t>(q.top)),
                   point16_set(static_cast<int16_t>(q.left + kHalf + 1),
                               static_cast<int16_t>(q.top + kHalf + 1))))),
               wt, 1);
    wmf_append(reinterpret_cast<U_METARECORD*>(wdeleteobject_set(&brush, wht)), wt, 1);
  }
  wmf_append(reinterpret_cast<U_METARECORD*>(U_WMREOF_set()), wt, 1);
  bool ok = wmf_finish(wt) == 0;
  wmf_free(&wt);
  wmf_htable_free(&wht);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  // Image writers need a GUI application but no screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::string dir = argv[1];
  bool ok = WriteRaster(dir + "/quadrants.bmp", "BMP") && WriteRaster(dir + "/quadrants.ico", "ICO") &&
            WriteRaster(dir + "/quadrants.png", "PNG") && WriteEmf(dir + "/quadrants.emf") &&
            WriteWmf(dir + "/quadrants.wmf");
  if (!ok) std::fprintf(stderr, "make_fixtures: could not write the pictures into %s\n", dir.c_str());
  return ok ? 0 : 1;
}

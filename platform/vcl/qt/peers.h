// SPDX-License-Identifier: MIT
// The Qt side of the layer's controls. Each control keeps its own model of its properties
// (the values the program last set or the user last made) and mirrors it onto a widget.
// Reads come from the model, so a value set inside a paint reads back at once even though
// the widget catches up only after the paint.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vcl.h"

struct TControlPeer {
  virtual ~TControlPeer();

  TForm* form = nullptr;      // the form the control stands on (itself for a form)
  QPointer<QWidget> widget;   // null for non-visual components
  QRect bounds;               // in the parent's client area; a form's is its outer rectangle
  bool visible = true;
  String text;

  // Runs a change on the widget now, or after the paint in progress (see TFormPeer::Do).
  void Do(std::function<void()> change);
  virtual void SetBounds(const QRect& r);
  virtual void SetVisible(bool v);
};

struct TFormPeer : TControlPeer {
  TForm* self = nullptr;
  QPointer<QWidget> window;
  // The window as Wake reaches it from another thread: set once at creation, never changed
  // (a QPointer is not to be read off the GUI thread).
  QWidget* wakeTarget = nullptr;
  bool borderless = false;
  TColor color = clBtnFace;
  QMargins appliedMargins;
  QSize reportedSize;  // the outer size OnResize last ran for
  int paintDepth = 0;
  bool applying = false;
  bool suppressShowEvent = false;
  bool mappedOnce = false;  // the first show, whose paint comes before the map, is done
  // Error boxes of the first paint, which comes before the map: shown once the form is.
  std::vector<std::function<void()>> heldUntilMapped;
  bool holdingBoxes = false;
  // A borderless window is put back at its rectangle whenever anything else moves it (see
  // WindowMovedOrResized), at a bounded rate, until the desktop refuses it too often in a row.
  bool correcting = false;
  bool checkAtFirstPaint = false;  // the same, at the first paint after the map
  QTimer* correction = nullptr;    // the next correction, when it waits for the rate bound
  QElapsedTimer lastCorrection;
  int refusedInARow = 0;
  QRect refusedPlace;  // where the desktop put the window instead, the last time
  // The client area inside a window that the desktop keeps larger than the form: its place
  // in the window (see GiveUpCorrecting).
  bool inset = false;
  QPoint clientOrigin;
  bool awaitingShowAgain = false;  // hidden by a border change, to be shown after what waits
  QRect requested;  // the outer rectangle the program last set (bounds follow the window)
  std::deque<std::function<void()>> pending;
  bool flushScheduled = false;

  // Qt forbids some window changes inside a paint (changing flags recreates the native
  // window). Changes made there, and every change after them, wait in order and run as soon
  // as the paint is over, so the program's order of steps is kept.
  void DoInOrder(std::function<void()> change);
  void Flush();

  void SetBounds(const QRect& r) override;
  void SetVisible(bool v) override;
  void BeforeMap();
  void FirstShow();
  void ShowAgain();  // after the border changed
  void Correct();
  void CorrectNow();
  void GiveUpCorrecting(const QRect& stands);
  void SetInset(bool on, const QPoint& origin);
  // An error box of a handler: shown after what the form still has to do, never in a paint.
  void ShowBox(std::function<void()> box);
  // Shown where the program last put it: no change waits and no map is still to come.
  bool Settled() const { return visible && pending.empty() && !awaitingShowAgain; }
  void ApplyGeometry();
  QMargins CurrentMargins() const;
  void SizeChanged();

  // Called from the window's own events.
  void WindowMovedOrResized();
  void ScreensChanged();  // a screen came, went or changed its geometry
  void Painted();
  void Shown();
  void RunHandler(const TNotifyEvent& handler, TObject* sender);
};

// Decoded pictures. Each draws itself over any target rectangle.
struct TPicture::Graphic {
  virtual ~Graphic() = default;
  virtual void Draw(QPainter& painter, const QRect& target) = 0;
  virtual QSize NaturalSize() const = 0;
};

namespace vclqt {

QFont MakeFont(const TFont& font);
QColor MakeColor(TColor color);

// Reads a whole picture file; a failure raises Exception naming the file.
QByteArray ReadPictureFile(const String& path);

// Refuses (with Exception naming the file) a picture whose pixels at `size` would take more
// than kMaxPictureBytes: such a file is hostile or broken, and decoding it would abort the
// program on memory rather than show an error.
constexpr long long kMaxPictureBytes = 256LL << 20;
void RefuseOversizedPicture(const String& path, long long width, long long height);

// The decoders, one file each: raster.cpp, emf.cpp, wmf.cpp.
std::shared_ptr<TPicture::Graphic> DecodeRaster(const String& path, const QByteArray& bytes,
                                                const char* format);
std::shared_ptr<TPicture::Graphic> DecodeEmf(const String& path, const QByteArray& bytes);
std::shared_ptr<TPicture::Graphic> DecodeWmf(const String& path, const QByteArray& bytes);

// Runs an event handler on behalf of `form`; an escaping exception goes to the application
// object after whatever the form still has to do.
void Dispatch(TForm* form, const TNotifyEvent& handler, TObject* sender);

// Names the form's window to the window manager as one that floats where it stands on tiling
// managers and stays an ordinary window on stacking ones (window_manager.cpp says why). Called
// before each map of the window; does nothing off X.
void NameWindowTypeBeforeMap(QWidget* window);

// Runs `changed` each time the window manager names the frame it put around the window, once
// Qt knows it: a manager that framed the window without moving it (mutter 48, whose frames a
// client of its own draws) sends no other report of it. Lives with the window; nothing off X.
void FollowFrameExtents(QWidget* window, std::function<void()> changed);

// Asks the X server for `rect` (screen pixels) for the unmapped window and waits, half a
// second at most, until it has it: the window manager carries out a request of a window it
// does not manage yet on its own time, and one that maps the window first takes it on at its
// old rectangle (sway keeps that size, and centres the window again when it changes).
void PlaceBeforeMap(QWidget* window, const QRect& rect);

// Where the X server has the window somewhere other than `rect` (screen pixels), asks for
// `rect` directly and says so; Qt is not told of a place the manager chose silently.
bool AskAgainWhereXDiffers(QWidget* window, const QRect& rect);

// Where the X server has the window now, in root coordinates; nothing off X.
std::optional<QRect> WhereXHas(QWidget* window);
// Asks the manager for `rect` (screen pixels) directly, even where the X server has the window
// there already: a wlroots compositor (labwc 0.8, sway 1.10) carries out the request of a
// window it has not mapped yet in the X server alone and shows the window, once mapped, where
// it was created; it moves it only when asked after the map.
void AskAgainAfterMap(QWidget* window, const QRect& rect);

// Under sway (SWAYSOCK names its socket), asks sway to float the borderless window at `rect`
// once sway takes it on, and again whenever sway's outputs change (sway_placement.cpp says
// why); does nothing elsewhere. The request lives with the window.
void AskSwayToPlace(QWidget* window, const QRect& rect);

// Whether sway places this window (it has a placer, which connects again when it lost its
// connection): sway centres a floating X window again at each request of the window's own
// rectangle, so there the window asks sway instead.
bool SwayPlaces(QWidget* window);

}  // namespace vclqt

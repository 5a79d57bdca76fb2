// SPDX-License-Identifier: MIT
// Forms: a top-level window whose Left, Top, Width and Height are its outer rectangle, frame
// included, as on Windows; and the reading of a form definition.
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <string>

#include "journal.h"

#include "peers.h"

namespace {

constexpr qint64 kLeastCorrectionGapMs = 250;

class FormWindow : public QWidget {
 public:
  explicit FormWindow(TFormPeer* peer) : peer_(peer) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    {
      QPainter painter(this);
      const QRect client = peer_->inset ? QRect(peer_->clientOrigin, peer_->requested.size()) : rect();
      // Around a client area smaller than the window (a desktop that keeps the window larger
      // than the form), the screen shows black, as around a picture on the wall.
      if (client != rect()) painter.fillRect(rect(), Qt::black);
      painter.fillRect(client, vclqt::MakeColor(peer_->color));
    }
    peer_->Painted();
  }
  void moveEvent(QMoveEvent*) override { peer_->WindowMovedOrResized(); }
  void resizeEvent(QResizeEvent*) override { peer_->WindowMovedOrResized(); }
  void showEvent(QShowEvent*) override { peer_->Shown(); }

 private:
  TFormPeer* peer_;
};

// Screens that come, go or change size are followed for the life of the window (the window
// goes before its peer, and its connections with it).
void FollowScreens(TFormPeer* peer) {
  QWidget* window = peer->window;
  if (!qGuiApp) return;
  auto changed = [peer] { peer->ScreensChanged(); };
  auto follow = [window, changed](QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, window, changed);
  };
  for (QScreen* screen : QGuiApplication::screens()) follow(screen);
  QObject::connect(qGuiApp, &QGuiApplication::screenAdded, window, [follow, changed](QScreen* screen) {
    follow(screen);
    changed();
  });
  QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, window, changed);
}

std::unique_ptr<TControlPeer> MakeFormPeer() {
  auto peer = std::make_unique<TFormPeer>();
  peer->window = new FormWindow(peer.get());
  FollowScreens(peer.get());
  // A frame named late is taken into the outer rectangle as a move report's would be.
  vclqt::FollowFrameExtents(peer->window, [p = peer.get()] { p->WindowMovedOrResized(); });
  peer->wakeTarget = peer->window;
  peer->widget = peer->window;
  peer->visible = false;
  return peer;
}

}  // namespace

// --- Deferred changes ---------------------------------------------------------------------

void TFormPeer::DoInOrder(std::function<void()> change) {
  if (paintDepth == 0 && pending.empty()) {
    change();
    return;
  }
  pending.push_back(std::move(change));
  if (!flushScheduled && window) {
    flushScheduled = true;
    QTimer::singleShot(0, window.data(), [this] {
      flushScheduled = false;
      Flush();
    });
  }
}

void TFormPeer::Flush() {
  while (!pending.empty()) {
    if (paintDepth > 0) {  // a change repainted and the paint queued more: later
      DoInOrder([] {});
      return;
    }
    auto change = std::move(pending.front());
    pending.pop_front();
    change();
  }
}

// --- Geometry -----------------------------------------------------------------------------

QMargins TFormPeer::CurrentMargins() const {
  if (!window || !window->isVisible() || borderless) return {};
  // The native window's own: QWidget keeps the frame it read at the window's last move or
  // resize, and a manager that frames the window without moving it (mutter 48) sends neither.
  if (const QWindow* native = window->windowHandle()) return native->frameMargins();
  QRect frame = window->frameGeometry();
  QRect client = window->geometry();
  return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                  frame.right() - client.right(), frame.bottom() - client.bottom());
}

void TFormPeer::ApplyGeometry() {
  // While the window waits to be shown again, the rectangle is set once, at the show: each
  // step the program takes (left, top, width, height) would otherwise reach the X server as a
  // rectangle of its own, and their reports, arriving after the show, would read as moves.
  if (!window || awaitingShowAgain) return;
  applying = true;
  QMargins m = CurrentMargins();
  QRect client = bounds.marginsRemoved(m);
  client.setWidth(std::max(1, client.width()));
  client.setHeight(std::max(1, client.height()));
  window->setGeometry(client);
  appliedMargins = m;
  applying = false;
}

void TFormPeer::SizeChanged() {
  if (!self) return;
  if (bounds.size() == reportedSize) return;
  reportedSize = bounds.size();
  vclqt::Dispatch(self, self->OnResize, self);
}

void TFormPeer::SetBounds(const QRect& r) {
  bounds = r;
  requested = r;
  DoInOrder([this] { ApplyGeometry(); });
  SizeChanged();
}

void TFormPeer::SetVisible(bool v) {
  visible = v;
  DoInOrder([this, v] {
    if (!window) return;
    if (v && !mappedOnce) {
      FirstShow();
      return;
    }
    if (v) BeforeMap();
    window->setVisible(v);
  });
}

void TFormPeer::FirstShow() {
  // The program decides at its first paint what the form is to be (the picture window takes
  // its border away and sets its rectangle there), and a window the desktop has once seen at
  // another place may stay there: compositors take an X window's place at its first map and
  // ignore later moves (weston), kiosks draw it at once (cage), and on X the window would
  // flash grey at the design rectangle. So the form's first OnShow and OnPaint, in Windows'
  // order, come before the map: the paint is drawn where nobody sees it, what it changed is
  // carried out, and the window is mapped once, as it is to stand.
  mappedOnce = true;
  if (self) vclqt::Dispatch(self, self->OnShow, self);
  if (window && self) {
    QImage unseen(window->size(), QImage::Format_RGB32);
    holdingBoxes = true;
    window->render(&unseen);
    Flush();
    holdingBoxes = false;
  }
  if (!window || !visible) return;
  BeforeMap();
  suppressShowEvent = true;
  ApplyGeometry();
  if (borderless) vclqt::PlaceBeforeMap(window, bounds);
  window->show();
  suppressShowEvent = false;
  std::vector<std::function<void()>> boxes;
  boxes.swap(heldUntilMapped);
  for (auto& box : boxes) DoInOrder(std::move(box));
}

void TFormPeer::ShowBox(std::function<void()> box) {
  if (holdingBoxes)
    heldUntilMapped.push_back(std::move(box));
  else
    DoInOrder(std::move(box));
}

void TFormPeer::ShowAgain() {
  awaitingShowAgain = false;
  if (!window || !visible || window->isVisible()) return;
  BeforeMap();  // Qt wrote the window type afresh with the flags
  suppressShowEvent = true;
  ApplyGeometry();
  if (borderless) vclqt::PlaceBeforeMap(window, bounds);
  window->show();
  suppressShowEvent = false;
}

void TFormPeer::BeforeMap() {
  vclqt::NameWindowTypeBeforeMap(window);
  // Only a borderless window: the user has no frame to move it by, so no report of the
  // manager's is the user's; a framed window is the user's to drag.
  correcting = borderless;
  refusedInARow = 0;
  checkAtFirstPaint = borderless;
  // sway places a floating X window by its own rule and takes its commands only.
  if (borderless) vclqt::AskSwayToPlace(window, requested);
}

void TFormPeer::WindowMovedOrResized() {
  // Our own changes, and those still waiting, are already in the model.
  if (!self || applying || paintDepth > 0 || !pending.empty() || !window || !window->isVisible()) return;
  if (CurrentMargins() != appliedMargins) {
    // The frame just became known (the window manager framed the window): keep the outer
    // rectangle the program asked for rather than taking the frame on top of it.
    ApplyGeometry();
    return;
  }
  // A borderless window's outer rectangle is its own: Qt may still hold the frame it had.
  const QRect stands = window->geometry().marginsAdded(CurrentMargins());
  if (correcting && stands != requested) {
    Correct();
    return;
  }
  if (inset) return;  // the form stays the client area inside the window
  bounds = stands;
  SizeChanged();
}

void TFormPeer::Correct() {
  // Nobody moves a borderless window on purpose: it has no frame to move it by. The
  // manager's reports after a map are where it put the window by a rule of its own (i3
  // floats it as if it had its default border and leaves it off by the border's width;
  // metacity reports the rectangle it had before its border went); later ones are a desktop
  // that moved it (windows of a screen that went, a kiosk shell's own layout, a script).
  // Asked again, the window stands where the program says, as on Windows, every time.
  //
  // Requests are a quarter of a second apart at least, so even a desktop that moves the
  // window elsewhere each time is asked a few times a second and no more.
  if (!correction) {
    correction = new QTimer(window);
    correction->setSingleShot(true);
    QObject::connect(correction, &QTimer::timeout, window, [this] { CorrectNow(); });
  }
  if (correction->isActive()) return;  // one request answers every report before it
  const qint64 since = lastCorrection.isValid() ? lastCorrection.elapsed() : kLeastCorrectionGapMs;
  correction->start(static_cast<int>(std::max<qint64>(0, kLeastCorrectionGapMs - since)));
}

void TFormPeer::CorrectNow() {
  if (!self || !window || !window->isVisible() || !correcting) return;
  // Where the X server has the window: a desktop that ignores a request sends no report,
  // and Qt then believes the window stands where it asked.
  const std::optional<QRect> xHas = vclqt::WhereXHas(window);
  const QRect stands = xHas.value_or(window->geometry());
  if (stands == requested) {
    refusedInARow = 0;
    return;
  }
  // A desktop that answers each request with a place of its own would be asked for ever:
  // the same place again, seen just after a request, is its refusal, and after five in a row
  // the window gives up, keeps the place it was given and says so; the screens changing (a
  // desktop rearranging itself) is when it asks again. Moves to other places are put right
  // however often they come.
  constexpr qint64 kAnswerMs = 1000;
  constexpr int kRefusalsBeforeGivingUp = 5;
  const bool refused = lastCorrection.isValid() && lastCorrection.elapsed() < kAnswerMs && stands == refusedPlace;
  refusedInARow = refused ? refusedInARow + 1 : 1;
  refusedPlace = stands;
  if (refusedInARow >= kRefusalsBeforeGivingUp) {
    GiveUpCorrecting(stands);
    return;
  }
  lastCorrection.start();
  // sway centres a floating X window again at each request of its own rectangle and honours
  // its IPC alone, so there the window asks sway, and nothing of the X server.
  if (vclqt::SwayPlaces(window)) {
    vclqt::AskSwayToPlace(window, requested);
  } else if (xHas) {
    // Asked of the X server, not through Qt: Qt takes a rectangle it asked for as carried
    // out, and a desktop that ignores the request (cage) tells it nothing otherwise, so its
    // idea of the window would no longer be the window. It learns the place from the reports.
    vclqt::AskAgainWhereXDiffers(window, requested);
  } else {
    ApplyGeometry();
  }
  // Once more, after the desktop has answered: a desktop that ignores the request says nothing.
  correction->start(static_cast<int>(kLeastCorrectionGapMs));
}

void TFormPeer::GiveUpCorrecting(const QRect& stands) {
  correcting = false;
  if (correction) correction->stop();
  auto rect = [](const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  };
  const bool holdsTheRectangle = stands.contains(requested);
  JournalLine("the desktop keeps the window at " + rect(stands) + " and not at " + rect(requested) +
              (holdsTheRectangle ? ", larger than asked: the picture is drawn at its place inside it, black around it"
                                 : ": the picture stands where the desktop put it") +
              "; asked again when the screens change");
  if (holdsTheRectangle) {
    // A desktop that fills the screen with every window (cage) shows the form where it was
    // asked for: its client area at that place inside the window, black around it.
    SetInset(true, requested.topLeft() - stands.topLeft());
    return;
  }
  bounds = stands;
  SizeChanged();
}

void TFormPeer::SetInset(bool on, const QPoint& origin) {
  if (!window || (on == inset && origin == clientOrigin)) return;
  const QPoint shift = origin - clientOrigin;
  inset = on;
  clientOrigin = origin;
  for (QObject* child : window->children()) {
    auto* control = qobject_cast<QWidget*>(child);
    if (control && !control->isWindow()) control->move(control->pos() + shift);
  }
  window->update();
}

void TFormPeer::ScreensChanged() {
  // A display that goes (a TV switched off, a monitor asleep on DisplayPort) makes the desktop
  // move its windows onto the screens that stay, and nothing moves them back when it returns.
  // A borderless window has no frame for anyone to move it by, so wherever it now stands is
  // not the user's doing: it goes back to the program's rectangle once that lies on a screen
  // again, and answers the manager's next reports as it does after a map. A framed window
  // (layout mode) is left where the user or the desktop put it.
  if (!self || !window || !borderless || !window->isVisible()) return;
  bool onAScreen = false;
  for (QScreen* screen : QGuiApplication::screens()) onAScreen = onAScreen || screen->geometry().intersects(requested);
  if (!onAScreen) return;  // its screen is still away: wait for it
  bounds = requested;
  SetInset(false, {});
  correcting = true;
  refusedInARow = 0;
  if (vclqt::SwayPlaces(window)) {
    vclqt::AskSwayToPlace(window, requested);
    return;
  }
  ApplyGeometry();
  vclqt::AskAgainWhereXDiffers(window, requested);  // Qt may believe it stands there already
}

void TFormPeer::Painted() {
  if (!self) return;
  ++paintDepth;
  if (checkAtFirstPaint) {
    // Shown, so the manager has taken the window on. KWin takes a window on at the size and
    // place it had before the program's last request and tells Qt nothing (Qt believes the
    // window stands where it asked); labwc shows it where it was created while the X server
    // says it stands where asked: ask the manager directly, once.
    checkAtFirstPaint = false;
    if (vclqt::SwayPlaces(window))
      vclqt::AskSwayToPlace(window, bounds);
    else
      vclqt::AskAgainAfterMap(window, bounds);
  }
  if (!applying && CurrentMargins() != appliedMargins) {
    // The frame became known without the window moving (a manager that frames a window
    // around where it stands, as openbox does, sends no move): the outer rectangle is the
    // program's, so the window goes inside it, after this paint.
    DoInOrder([this] {
      if (window && window->isVisible() && CurrentMargins() != appliedMargins) ApplyGeometry();
    });
  }
  vclqt::Dispatch(self, self->OnPaint, self);
  --paintDepth;
}

void TFormPeer::Shown() {
  if (suppressShowEvent || !self) return;
  if (CurrentMargins() != appliedMargins) ApplyGeometry();
  vclqt::Dispatch(self, self->OnShow, self);
}

// --- TForm --------------------------------------------------------------------------------

TForm::TForm(TComponent* AOwner)
    : TControl(AOwner, MakeFormPeer()),
      Caption([this] { return FormPeer()->text; },
              [this](const String& v) {
                FormPeer()->text = v;
                FormPeer()->DoInOrder([w = FormPeer()->window, v] {
                  if (w) w->setWindowTitle(QString::fromStdString(v));
                });
              }),
      BorderStyle([this] { return FormPeer()->borderless ? bsNone : bsSizeable; },
                  [this](const TFormBorderStyle& v) {
                    TFormPeer* peer = FormPeer();
                    if (peer->borderless == (v == bsNone)) return;
                    peer->borderless = (v == bsNone);
                    peer->DoInOrder([peer] {
                      // Changing the flags hides (and may recreate) the native window. It is
                      // shown again after the changes already waiting behind this one (the
                      // program sets the new rectangle right after taking the border away),
                      // so the window manager takes the window on at the rectangle it is to
                      // have: a tiling manager decides at the map where a window goes, and
                      // sway keeps the size it had then. No second OnShow.
                      bool shown = peer->window->isVisible();
                      peer->suppressShowEvent = true;
                      peer->window->setWindowFlag(Qt::FramelessWindowHint, peer->borderless);
                      peer->suppressShowEvent = false;
                      if (!shown) {
                        peer->ApplyGeometry();
                        return;
                      }
                      peer->awaitingShowAgain = true;
                      peer->DoInOrder([peer] { peer->ShowAgain(); });
                    });
                  }),
      Color([this] { return FormPeer()->color; },
            [this](const TColor& v) {
              FormPeer()->color = v;
              FormPeer()->DoInOrder([w = FormPeer()->window] {
                if (w) w->update();
              });
            }),
      Font(&font_) {
  FormPeer()->form = this;
  FormPeer()->self = this;
}

TForm::~TForm() {
  // Controls first: their widgets are children of the window. Events the window still gets
  // while it goes must not reach handlers of a form that is gone.
  FormPeer()->self = nullptr;
  FormPeer()->pending.clear();
  DestroyComponents();
}

void TForm::Wake() {
  // The window is a QObject of the GUI thread: a call queued on it runs there, and goes with
  // it unrun if the window is destroyed first. Only the peer's fixed pointer is read here.
  TFormPeer* peer = FormPeer();
  QMetaObject::invokeMethod(
      peer->wakeTarget,
      [peer] {
        if (peer->self) vclqt::Dispatch(peer->self, peer->self->OnWake, peer->self);
      },
      Qt::QueuedConnection);
}

void TForm::Close() {
  FormPeer()->DoInOrder([w = FormPeer()->window] {
    if (w) w->close();
  });
}

TFormPeer* TForm::FormPeer() const { return static_cast<TFormPeer*>(Peer()); }

void TForm::ReadDefinition(const TFormDefinition& definition) {
  Name = definition.Name;
  font_ = definition.Font;
  TFormPeer* peer = FormPeer();
  peer->color = definition.Color;
  peer->window->setFont(vclqt::MakeFont(font_));
  Caption = definition.Caption;

  std::vector<std::pair<int, QWidget*>> tabStops;
  std::vector<QWidget*> windowed;
  for (const TControlDefinition& c : definition.Controls) {
    TComponent* component = CreateDefinedComponent(c);
    auto* control = dynamic_cast<TControl*>(component);

    if (control) {
      if (c.FontName || c.FontHeight) {
        TFont own = font_;
        if (c.FontName) own.Name = c.FontName;
        if (c.FontHeight) own.Height = c.FontHeight;
        control->Peer()->widget->setFont(vclqt::MakeFont(own));
      }
      control->SetBounds(c.Left, c.Top, c.Width, c.Height);
      control->Visible = c.Visible;
      QWidget* w = control->Peer()->widget;
      if (c.TabOrder >= 0) tabStops.emplace_back(c.TabOrder, w);
      if (c.Kind == TControlKind::Edit || c.Kind == TControlKind::Button) windowed.push_back(w);
    }
    FinishDefinedComponent(component, c);
  }

  // Windowed controls stand above graphic ones (labels, images), as on Windows.
  for (QWidget* w : windowed) w->raise();
  std::stable_sort(tabStops.begin(), tabStops.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < tabStops.size(); ++i)
    QWidget::setTabOrder(tabStops[i - 1].second, tabStops[i].second);

  OnPaint = FindMethod(definition.OnPaint);
  OnResize = FindMethod(definition.OnResize);
  OnShow = FindMethod(definition.OnShow);

  // Sizing the form at creation raises OnResize, as VCL's does.
  SetBounds(definition.Left, definition.Top, definition.Width, definition.Height);
}

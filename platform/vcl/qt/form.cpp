// SPDX-License-Identifier: MIT
// Forms: a top-level window whose Left, Top, Width and Height are its outer rectangle, frame
// included, as on Windows; and the reading of a form definition.
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "peers.h"

namespace {

class FormWindow : public QWidget {
 public:
  explicit FormWindow(TFormPeer* peer) : peer_(peer) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    {
      QPainter painter(this);
      painter.fillRect(rect(), vclqt::MakeColor(peer_->color));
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
    if (v) BeforeMap();
    window->setVisible(v);
  });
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
  // Only a borderless window: the user has no frame to move it by, so the manager's first
  // report is never the user's; a framed window may be dragged before the manager says anything.
  asksLeft = borderless ? 3 : 0;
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
  const QRect stands = borderless ? window->geometry() : window->frameGeometry();
  if (asksLeft > 0 && stands != bounds) {
    // The first words of the window manager after a map are where it put the window, not a
    // move by the user, who has no frame to move it by. Some managers take a window on by a
    // rule of their own and honour the program's rectangle only when asked again: i3 floats a
    // borderless window as if it had its default border, then drops the border and leaves
    // the window off by the border's width; metacity reports the rectangle of the window
    // before its border went. Asked again, the window stands where the program says, as on
    // Windows. A few times only: a manager that keeps its own place has the last word. sway
    // centres a floating X window again at each request of its own rectangle and honours
    // its IPC alone, so there the window asks sway, and nothing of the X server.
    --asksLeft;
    if (vclqt::SwayPlaces(window))
      vclqt::AskSwayToPlace(window, requested);
    else
      ApplyGeometry();
    return;
  }
  bounds = stands;
  SizeChanged();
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
  asksLeft = 3;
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

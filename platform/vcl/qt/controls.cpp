// SPDX-License-Identifier: MIT
// Controls in general and the simple control kinds: label, edit box, button, timer; and the
// small services every control uses: fonts, colours and the running of event handlers.
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "engine.h"
#include "peers.h"

// --- Controls -----------------------------------------------------------------------------

TControlPeer::~TControlPeer() = default;

void TControlPeer::Do(std::function<void()> change) {
  if (form && form->FormPeer() && form->FormPeer() != this)
    form->FormPeer()->DoInOrder(std::move(change));
  else if (auto* self = dynamic_cast<TFormPeer*>(this))
    self->DoInOrder(std::move(change));
  else
    change();
}

void TControlPeer::SetBounds(const QRect& r) {
  bounds = r;
  // A form's client area may stand inside a window larger than the form (see
  // TFormPeer::SetClientOrigin); a form's own bounds are never shifted.
  Do([this, w = widget, r] {
    if (w) w->setGeometry(form && form->FormPeer() != this ? r.translated(form->FormPeer()->clientOrigin) : r);
  });
}

void TControlPeer::SetVisible(bool v) {
  visible = v;
  Do([w = widget, v] {
    if (w) w->setVisible(v);
  });
}

TControl::TControl(TComponent* AOwner, std::unique_ptr<TControlPeer> peer)
    : TComponent(AOwner),
      Left([this] { return peer_->bounds.x(); },
           [this](const int& v) {
             QRect r = peer_->bounds;
             r.moveLeft(v);
             peer_->SetBounds(r);
           }),
      Top([this] { return peer_->bounds.y(); },
          [this](const int& v) {
            QRect r = peer_->bounds;
            r.moveTop(v);
            peer_->SetBounds(r);
          }),
      Width([this] { return peer_->bounds.width(); },
            [this](const int& v) {
              QRect r = peer_->bounds;
              r.setWidth(v);
              peer_->SetBounds(r);
            }),
      Height([this] { return peer_->bounds.height(); },
             [this](const int& v) {
               QRect r = peer_->bounds;
               r.setHeight(v);
               peer_->SetBounds(r);
             }),
      Visible([this] { return peer_->visible; }, [this](const bool& v) { peer_->SetVisible(v); }),
      peer_(std::move(peer)) {}

TControl::~TControl() {
  if (peer_ && peer_->widget) delete peer_->widget.data();
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  peer_->SetBounds(QRect(ALeft, ATop, AWidth, AHeight));
}

void TControl::Repaint() {
  peer_->Do([w = peer_->widget] {
    if (w) w->repaint();
  });
}

namespace {

QWidget* ParentWidget(TForm* form) { return form->FormPeer()->window; }

std::unique_ptr<TControlPeer> MakePeer(TForm* form, QWidget* widget) {
  auto peer = std::make_unique<TControlPeer>();
  peer->form = form;
  peer->widget = widget;
  widget->hide();  // shown with the form, when visible
  return peer;
}

struct LabelPeer : TControlPeer {
  bool autoSize = true;
  void Fit() {
    if (!autoSize || !widget) return;
    QSize size = QFontMetrics(widget->font()).size(Qt::TextSingleLine, QString::fromStdString(text));
    SetBounds(QRect(bounds.topLeft(), size));
  }
};

}  // namespace

namespace vclqt {

QFont MakeFont(const TFont& font) {
  QFont f(QString::fromStdString(font.Name));
  // Fonts of the Windows desktop are often absent; the system's sans font stands in at the
  // same pixel height.
  if (!QFontDatabase::hasFamily(QString::fromStdString(font.Name))) {
    f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setStyleHint(QFont::SansSerif);
  }
  if (font.Height != 0) f.setPixelSize(font.Height < 0 ? -font.Height : font.Height);
  f.setBold(font.Style & fsBold);
  f.setItalic(font.Style & fsItalic);
  f.setUnderline(font.Style & fsUnderline);
  f.setStrikeOut(font.Style & fsStrikeOut);
  return f;
}

QColor MakeColor(TColor color) {
  if ((color & 0xFF000000u) == 0xFF000000u) {
    switch (color) {
      case clBtnFace: return QColor(0xF0, 0xF0, 0xF0);
      case clWindowText: return QColor(0, 0, 0);
      default: return QColor(0xF0, 0xF0, 0xF0);
    }
  }
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

void Dispatch(TForm* form, const TNotifyEvent& handler, TObject* sender) {
  if (!handler) return;
  auto report = [form, sender](const Exception& e) {
    // Shown after whatever the form still has to do, and never inside a paint.
    auto show = [sender, e] { Application->HandleException(sender, e); };
    if (form && form->FormPeer())
      form->FormPeer()->ShowBox(show);
    else
      show();
  };
  try {
    handler(sender);
  } catch (const Exception& e) {
    report(e);
  } catch (const std::exception& e) {
    report(Exception(e.what()));
  }
}

}  // namespace vclqt

// --- Label --------------------------------------------------------------------------------

TLabel::TLabel(TForm* AOwner)
    : TControl(AOwner, [AOwner] {
        auto* w = new QLabel(ParentWidget(AOwner));
        w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto peer = std::make_unique<LabelPeer>();
        peer->form = AOwner;
        peer->widget = w;
        w->hide();
        return std::unique_ptr<TControlPeer>(std::move(peer));
      }()),
      Caption([this] { return Peer()->text; },
              [this](const String& v) {
                auto* peer = static_cast<LabelPeer*>(Peer());
                peer->text = v;
                peer->Do([w = peer->widget, v] {
                  if (auto* l = qobject_cast<QLabel*>(w)) l->setText(QString::fromStdString(v));
                });
                peer->Fit();
              }),
      AutoSize([this] { return static_cast<LabelPeer*>(Peer())->autoSize; },
               [this](const bool& v) {
                 auto* peer = static_cast<LabelPeer*>(Peer());
                 peer->autoSize = v;
                 peer->Fit();
               }) {}

// --- Edit box -----------------------------------------------------------------------------

TEdit::TEdit(TForm* AOwner)
    : TControl(AOwner, MakePeer(AOwner, new QLineEdit(ParentWidget(AOwner)))),
      Text([this] { return Peer()->text; },
           [this](const String& v) {
             Peer()->text = v;
             Peer()->Do([w = Peer()->widget, v] {
               if (auto* e = qobject_cast<QLineEdit*>(w)) {
                 e->setText(QString::fromStdString(v));
                 e->setCursorPosition(0);  // shows the start of the text, as Windows does
               }
             });
           }) {
  auto* edit = qobject_cast<QLineEdit*>(Peer()->widget);
  TControlPeer* peer = Peer();
  QObject::connect(edit, &QLineEdit::textEdited,
                   [peer](const QString& t) { peer->text = t.toStdString(); });
}

// --- Button -------------------------------------------------------------------------------

TButton::TButton(TForm* AOwner)
    : TControl(AOwner, MakePeer(AOwner, new QPushButton(ParentWidget(AOwner)))),
      Caption([this] { return Peer()->text; },
              [this](const String& v) {
                Peer()->text = v;
                Peer()->Do([w = Peer()->widget, v] {
                  if (auto* b = qobject_cast<QPushButton*>(w)) b->setText(QString::fromStdString(v));
                });
              }) {
  auto* button = qobject_cast<QPushButton*>(Peer()->widget);
  QObject::connect(button, &QPushButton::clicked, [this] { Click(); });
}

void TButton::Click() { vclqt::Dispatch(Peer()->form, OnClick, this); }

// --- Timer --------------------------------------------------------------------------------

namespace {

struct TimerPeer : TTimerPeer {
  QTimer clock;
  void Start(unsigned milliseconds) override {
    clock.start(static_cast<int>(std::min(milliseconds, 0x7FFFFFFFu)));
  }
  void Stop() override { clock.stop(); }
};

}  // namespace

std::unique_ptr<TTimerPeer> MakeTimerPeer(TTimer* timer, TForm* form) {
  auto peer = std::make_unique<TimerPeer>();
  QObject::connect(&peer->clock, &QTimer::timeout,
                   [timer, form] { vclqt::Dispatch(form, timer->OnTimer, timer); });
  return peer;
}

// SPDX-License-Identifier: MIT
// Controls in general and the simple control kinds as the system's own controls: label
// (STATIC), edit box (EDIT), button (BUTTON); the timer; and the small services every control
// uses: fonts, colours, the system's error texts and the running of event handlers.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine.h"
#include "peers.h"

// --- Controls -----------------------------------------------------------------------------

TControlPeer::~TControlPeer() {
  DestroyWindowOnce();
  if (ownFont) DeleteObject(ownFont);
}

void TControlPeer::DestroyWindowOnce() {
  // A parent's destruction takes its children with it; their handles are then stale.
  if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
  hwnd = nullptr;
}

void TControlPeer::SetBounds(const RECT& r) {
  bounds = r;
  if (hwnd)
    SetWindowPos(hwnd, nullptr, r.left, r.top, vclwin::RectWidth(r), vclwin::RectHeight(r),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TControlPeer::SetVisible(bool v) {
  visible = v;
  if (hwnd) ShowWindow(hwnd, v ? SW_SHOWNA : SW_HIDE);
}

TControl::TControl(TComponent* AOwner, std::unique_ptr<TControlPeer> peer)
    : TComponent(AOwner),
      Left([this] { return static_cast<int>(peer_->bounds.left); },
           [this](const int& v) {
             RECT r = peer_->bounds;
             OffsetRect(&r, v - r.left, 0);
             peer_->SetBounds(r);
           }),
      Top([this] { return static_cast<int>(peer_->bounds.top); },
          [this](const int& v) {
            RECT r = peer_->bounds;
            OffsetRect(&r, 0, v - r.top);
            peer_->SetBounds(r);
          }),
      Width([this] { return vclwin::RectWidth(peer_->bounds); },
            [this](const int& v) {
              RECT r = peer_->bounds;
              r.right = r.left + v;
              peer_->SetBounds(r);
            }),
      Height([this] { return vclwin::RectHeight(peer_->bounds); },
             [this](const int& v) {
               RECT r = peer_->bounds;
               r.bottom = r.top + v;
               peer_->SetBounds(r);
             }),
      Visible([this] { return peer_->visible; }, [this](const bool& v) { peer_->SetVisible(v); }),
      peer_(std::move(peer)) {}

TControl::~TControl() { peer_->DestroyWindowOnce(); }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  peer_->SetBounds(vclwin::MakeRect(ALeft, ATop, AWidth, AHeight));
}

void TControl::Repaint() {
  if (peer_->hwnd)
    RedrawWindow(peer_->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// --- Services -----------------------------------------------------------------------------

namespace vclwin {

HFONT MakeFont(const TFont& font) {
  // TFont's Height means what LOGFONT's lfHeight does: negative is the character height.
  LOGFONTA lf{};
  lf.lfHeight = font.Height;
  lf.lfWeight = (font.Style & fsBold) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (font.Style & fsItalic) ? TRUE : FALSE;
  lf.lfUnderline = (font.Style & fsUnderline) ? TRUE : FALSE;
  lf.lfStrikeOut = (font.Style & fsStrikeOut) ? TRUE : FALSE;
  lf.lfCharSet = static_cast<BYTE>(font.Charset);
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  std::strncpy(lf.lfFaceName, font.Name.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

COLORREF MakeColor(TColor color) {
  if ((color & 0xFF000000u) == 0xFF000000u)
    return GetSysColor(static_cast<int>(color & 0xFFu));
  return static_cast<COLORREF>(color & 0x00FFFFFFu);
}

String SystemMessage(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  String message = n && text ? String(text, n) : "System error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' '))
    message.pop_back();
  return message;
}

void Dispatch(TForm*, const TNotifyEvent& handler, TObject* sender) {
  if (!handler) return;
  try {
    handler(sender);
  } catch (const Exception& e) {
    Application->HandleException(sender, e);
  } catch (const std::exception& e) {
    Application->HandleException(sender, Exception(e.what()));
  }
}

}  // namespace vclwin

namespace {

HWND ParentWindow(TForm* form) { return form->FormPeer()->hwnd; }

template <class Peer>
std::unique_ptr<TControlPeer> MakeChild(TForm* form, const char* windowClass, DWORD style,
                                        DWORD exStyle) {
  auto peer = std::make_unique<Peer>();
  peer->form = form;
  // Created hidden: a child shows with its form once made visible.
  peer->hwnd = CreateWindowExA(exStyle, windowClass, "", WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0,
                               0, 0, ParentWindow(form), nullptr, GetModuleHandleA(nullptr),
                               nullptr);
  if (!peer->hwnd)
    throw Exception(String("Cannot create a ") + windowClass + " control: " +
                    vclwin::SystemMessage(GetLastError()));
  return peer;
}

void BindControl(TControl* control) {
  SetWindowLongPtrA(control->Peer()->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
}

struct LabelPeer : TControlPeer {
  bool autoSize = true;
  void Fit() {
    if (!autoSize || !hwnd) return;
    HDC dc = GetDC(hwnd);
    auto font = reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE size{};
    if (text.empty()) {
      TEXTMETRICA tm{};
      GetTextMetricsA(dc, &tm);
      size.cy = tm.tmHeight;
    } else {
      GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    }
    if (old) SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    SetBounds(vclwin::MakeRect(bounds.left, bounds.top, size.cx, size.cy));
  }
};

}  // namespace

// --- Label --------------------------------------------------------------------------------

TLabel::TLabel(TForm* AOwner)
    : TControl(AOwner, MakeChild<LabelPeer>(AOwner, "STATIC", SS_LEFT | SS_NOPREFIX, 0)),
      Caption([this] { return Peer()->text; },
              [this](const String& v) {
                auto* peer = static_cast<LabelPeer*>(Peer());
                peer->text = v;
                if (peer->hwnd) SetWindowTextA(peer->hwnd, v.c_str());
                peer->Fit();
              }),
      AutoSize([this] { return static_cast<LabelPeer*>(Peer())->autoSize; },
               [this](const bool& v) {
                 auto* peer = static_cast<LabelPeer*>(Peer());
                 peer->autoSize = v;
                 peer->Fit();
               }) {
  BindControl(this);
}

// --- Edit box -----------------------------------------------------------------------------

TEdit::TEdit(TForm* AOwner)
    : TControl(AOwner, MakeChild<TControlPeer>(AOwner, "EDIT", ES_AUTOHSCROLL | ES_LEFT,
                                               WS_EX_CLIENTEDGE)),
      Text(
          [this] {
            // What the user typed counts as much as what the program set.
            HWND hwnd = Peer()->hwnd;
            if (!hwnd) return Peer()->text;
            int length = GetWindowTextLengthA(hwnd);
            String value(static_cast<std::size_t>(length) + 1, '\0');
            int copied = GetWindowTextA(hwnd, value.data(), length + 1);
            value.resize(static_cast<std::size_t>(std::max(copied, 0)));
            return value;
          },
          [this](const String& v) {
            Peer()->text = v;
            if (Peer()->hwnd) SetWindowTextA(Peer()->hwnd, v.c_str());
          }) {
  BindControl(this);
}

// --- Button -------------------------------------------------------------------------------

TButton::TButton(TForm* AOwner)
    : TControl(AOwner, MakeChild<TControlPeer>(AOwner, "BUTTON", BS_PUSHBUTTON, 0)),
      Caption([this] { return Peer()->text; },
              [this](const String& v) {
                Peer()->text = v;
                if (Peer()->hwnd) SetWindowTextA(Peer()->hwnd, v.c_str());
              }) {
  BindControl(this);
}

void TButton::Click() { vclwin::Dispatch(Peer()->form, OnClick, this); }

// --- Timer --------------------------------------------------------------------------------

namespace {

struct TimerPeer;

// Thread timers carry only their id to the callback; this finds the timer again. Timers live
// on the GUI thread only, but a lock costs nothing and keeps the table sound.
std::mutex timersLock;
std::map<UINT_PTR, TimerPeer*> timers;

struct TimerPeer : TTimerPeer {
  TTimer* timer = nullptr;
  TForm* form = nullptr;
  UINT_PTR id = 0;

  ~TimerPeer() override { Stop(); }

  static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
    TimerPeer* peer = nullptr;
    {
      std::lock_guard<std::mutex> guard(timersLock);
      auto it = timers.find(id);
      if (it != timers.end()) peer = it->second;
    }
    if (peer) vclwin::Dispatch(peer->form, peer->timer->OnTimer, peer->timer);
  }

  void Start(unsigned milliseconds) override {
    id = SetTimer(nullptr, 0, milliseconds, Tick);
    if (!id) return;
    std::lock_guard<std::mutex> guard(timersLock);
    timers[id] = this;
  }

  void Stop() override {
    if (!id) return;
    KillTimer(nullptr, id);
    std::lock_guard<std::mutex> guard(timersLock);
    timers.erase(id);
    id = 0;
  }
};

}  // namespace

std::unique_ptr<TTimerPeer> MakeTimerPeer(TTimer* timer, TForm* form) {
  auto peer = std::make_unique<TimerPeer>();
  peer->timer = timer;
  peer->form = form;
  return peer;
}

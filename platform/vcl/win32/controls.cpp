// The simple control kinds as the system's own controls: label (STATIC), edit box (EDIT),
// button (BUTTON); and the timer.
#include <algorithm>
#include <map>
#include <mutex>

#include "engine.h"
#include "peers.h"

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

// SPDX-License-Identifier: MIT
// Forms: a top-level window whose Left, Top, Width and Height are its outer rectangle, frame
// included, which is what the window manager itself measures; and the reading of a form
// definition.
#include <algorithm>
#include <utility>

#include "peers.h"

namespace vclwin {

const char kFormClass[] = "GlimmerpaneForm";

}  // namespace vclwin

namespace {

// TForm::Wake's message: private to the form's window class.
constexpr UINT kWakeMessage = WM_APP;

constexpr LONG_PTR kFramedStyle = WS_OVERLAPPEDWINDOW;
constexpr LONG_PTR kBorderlessStyle = WS_POPUP;
// What a change of border style keeps from the window's current style.
constexpr LONG_PTR kKeptStyle = WS_VISIBLE | WS_DISABLED | WS_CLIPCHILDREN | WS_CLIPSIBLINGS |
                                WS_MINIMIZE | WS_MAXIMIZE;
constexpr LONG_PTR kFrameExStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME;

TFormPeer* PeerOf(HWND hwnd) {
  return reinterpret_cast<TFormPeer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

TControl* ControlOf(HWND hwnd) {
  return reinterpret_cast<TControl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* peer = static_cast<TFormPeer*>(create->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(peer));
    peer->hwnd = hwnd;
    peer->wakeTarget = hwnd;
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  TFormPeer* peer = PeerOf(hwnd);
  if (!peer) return DefWindowProcA(hwnd, message, wParam, lParam);

  switch (message) {
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, peer->background);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      // The handler runs once the paint is over, so whatever it changes (border, place,
      // size, pictures) is an ordinary change of a window that is not being painted.
      if (peer->self) vclwin::Dispatch(peer->self, peer->self->OnPaint, peer->self);
      return 0;
    }
    case WM_WINDOWPOSCHANGED:
      if (peer->self && !IsIconic(hwnd)) {
        peer->RefreshBounds();
        peer->SizeChanged();
      }
      break;
    case WM_DISPLAYCHANGE:
      peer->DisplaysChanged();
      break;
    case WM_SHOWWINDOW:
      if (wParam && peer->self) {
        peer->shownOnce = true;
        vclwin::Dispatch(peer->self, peer->self->OnShow, peer->self);
      }
      break;
    case WM_COMMAND:
      if (lParam && HIWORD(wParam) == BN_CLICKED) {
        if (auto* button = dynamic_cast<TButton*>(ControlOf(reinterpret_cast<HWND>(lParam))))
          button->Click();
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      auto dc = reinterpret_cast<HDC>(wParam);
      SetBkColor(dc, vclwin::MakeColor(peer->color));
      SetTextColor(dc, vclwin::MakeColor(peer->self ? peer->self->Font->Color : clWindowText));
      return reinterpret_cast<LRESULT>(peer->background);
    }
    case kWakeMessage:
      if (peer->self) vclwin::Dispatch(peer->self, peer->self->OnWake, peer->self);
      return 0;
    case WM_DESTROY:
      if (Application->MainForm && Application->MainForm->Peer() == peer) PostQuitMessage(0);
      break;
    case WM_NCDESTROY:
      peer->wakeTarget = nullptr;
      peer->hwnd = nullptr;
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

std::unique_ptr<TControlPeer> MakeFormPeer() {
  vclwin::RegisterWindowClasses();
  auto peer = std::make_unique<TFormPeer>();
  peer->visible = false;
  peer->background = CreateSolidBrush(vclwin::MakeColor(peer->color));
  CreateWindowExA(0, vclwin::kFormClass, "", static_cast<DWORD>(kFramedStyle | WS_CLIPCHILDREN),
                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                  GetModuleHandleA(nullptr), peer.get());
  if (!peer->hwnd) throw Exception("Cannot create the form's window: " + vclwin::SystemMessage(GetLastError()));
  GetWindowRect(peer->hwnd, &peer->bounds);
  return peer;
}

}  // namespace

namespace vclwin {

LRESULT CALLBACK ImageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void RegisterWindowClasses() {
  static bool registered = false;
  if (registered) return;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA form{};
  form.cbSize = sizeof form;
  form.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  form.lpfnWndProc = FormProc;
  form.hInstance = instance;
  form.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  form.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  form.lpszClassName = kFormClass;
  WNDCLASSEXA image{};
  image.cbSize = sizeof image;
  image.style = CS_HREDRAW | CS_VREDRAW;
  image.lpfnWndProc = ImageProc;
  image.hInstance = instance;
  image.hCursor = form.hCursor;
  image.lpszClassName = kImageClass;
  if (!RegisterClassExA(&form) || !RegisterClassExA(&image))
    throw Exception("Cannot register the window classes: " + SystemMessage(GetLastError()));
  registered = true;
}

}  // namespace vclwin

// --- Geometry -----------------------------------------------------------------------------

TFormPeer::~TFormPeer() {
  DestroyWindowOnce();
  if (background) DeleteObject(background);
  if (font) DeleteObject(font);
}

void TFormPeer::RefreshBounds() {
  if (hwnd) GetWindowRect(hwnd, &bounds);
}

void TFormPeer::SizeChanged() {
  if (!self) return;
  SIZE size{vclwin::RectWidth(bounds), vclwin::RectHeight(bounds)};
  if (size.cx == reportedSize.cx && size.cy == reportedSize.cy) return;
  reportedSize = size;
  vclwin::Dispatch(self, self->OnResize, self);
}

void TFormPeer::SetBounds(const RECT& r) {
  bounds = r;
  requested = r;
  if (hwnd) {
    // The window's own messages (WM_WINDOWPOSCHANGED) report the change as it happens.
    SetWindowPos(hwnd, nullptr, r.left, r.top, vclwin::RectWidth(r), vclwin::RectHeight(r),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (!IsIconic(hwnd)) RefreshBounds();
  }
  SizeChanged();
}

void TFormPeer::DisplaysChanged() {
  // Windows moves a window off a display that goes (a TV switched off, a monitor asleep on
  // DisplayPort) and leaves it there when the display comes back. A borderless window has no
  // frame for anyone to move it by, so it goes back to the program's rectangle, once that lies
  // on a display again; a framed one (layout mode) stays where the user or the system put it.
  if (!hwnd || !borderless || IsIconic(hwnd)) return;
  RECT stands;
  GetWindowRect(hwnd, &stands);
  if (EqualRect(&stands, &requested)) return;
  if (!MonitorFromRect(&requested, MONITOR_DEFAULTTONULL)) return;
  SetWindowPos(hwnd, nullptr, requested.left, requested.top, vclwin::RectWidth(requested),
               vclwin::RectHeight(requested), SWP_NOZORDER | SWP_NOACTIVATE);
}

void TFormPeer::SetVisible(bool v) {
  visible = v;
  if (hwnd) ShowWindow(hwnd, v ? SW_SHOW : SW_HIDE);
}

void TFormPeer::ApplyBorderStyle() {
  if (!hwnd) return;
  LONG_PTR style = GetWindowLongPtrA(hwnd, GWL_STYLE);
  style = (style & kKeptStyle) | (borderless ? kBorderlessStyle : kFramedStyle);
  SetWindowLongPtrA(hwnd, GWL_STYLE, style);
  LONG_PTR exStyle = GetWindowLongPtrA(hwnd, GWL_EXSTYLE);
  exStyle = borderless ? (exStyle & ~kFrameExStyle) : (exStyle | WS_EX_WINDOWEDGE);
  SetWindowLongPtrA(hwnd, GWL_EXSTYLE, exStyle);
  // The outer rectangle stays where it is; only the frame inside it comes or goes.
  SetWindowPos(hwnd, nullptr, bounds.left, bounds.top, vclwin::RectWidth(bounds),
               vclwin::RectHeight(bounds), SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void TFormPeer::SetColor(TColor c) {
  color = c;
  if (background) DeleteObject(background);
  background = CreateSolidBrush(vclwin::MakeColor(c));
  if (hwnd) InvalidateRect(hwnd, nullptr, TRUE);
}

// --- TForm --------------------------------------------------------------------------------

TForm::TForm(TComponent* AOwner)
    : TControl(AOwner, MakeFormPeer()),
      Caption([this] { return FormPeer()->text; },
              [this](const String& v) {
                FormPeer()->text = v;
                if (FormPeer()->hwnd) SetWindowTextA(FormPeer()->hwnd, v.c_str());
              }),
      BorderStyle([this] { return FormPeer()->borderless ? bsNone : bsSizeable; },
                  [this](const TFormBorderStyle& v) {
                    TFormPeer* peer = FormPeer();
                    if (peer->borderless == (v == bsNone)) return;
                    peer->borderless = (v == bsNone);
                    peer->ApplyBorderStyle();
                  }),
      Color([this] { return FormPeer()->color; }, [this](const TColor& v) { FormPeer()->SetColor(v); }),
      Font(&font_) {
  FormPeer()->form = this;
  FormPeer()->self = this;
}

TForm::~TForm() {
  // Messages the window still gets while it goes must not reach a form that is going.
  FormPeer()->self = nullptr;
  DestroyComponents();
  FormPeer()->DestroyWindowOnce();
}

void TForm::Wake() {
  // A message posted to a window that is then destroyed is dropped with it; a post that
  // races the window's end fails on the stale handle and is as harmless.
  if (HWND hwnd = FormPeer()->wakeTarget) PostMessageA(hwnd, kWakeMessage, 0, 0);
}

void TForm::Close() {
  // Posted, not sent: the form may be asked to close from inside one of its own handlers, and
  // its window must outlive that handler. The main form's window, once destroyed, ends the
  // message loop.
  if (HWND hwnd = FormPeer()->hwnd) PostMessageA(hwnd, WM_CLOSE, 0, 0);
}

TFormPeer* TForm::FormPeer() const { return static_cast<TFormPeer*>(Peer()); }

void TForm::ReadDefinition(const TFormDefinition& definition) {
  Name = definition.Name;
  font_ = definition.Font;
  TFormPeer* peer = FormPeer();
  peer->SetColor(definition.Color);
  if (peer->font) DeleteObject(peer->font);
  peer->font = vclwin::MakeFont(font_);
  Caption = definition.Caption;

  std::vector<HWND> graphic;                    // labels and images, in definition order
  std::vector<std::pair<int, HWND>> windowed;   // edit boxes and buttons, by tab order
  for (const TControlDefinition& c : definition.Controls) {
    TComponent* component = CreateDefinedComponent(c);
    auto* control = dynamic_cast<TControl*>(component);

    if (control) {
      TControlPeer* cp = control->Peer();
      HFONT font = peer->font;
      if (c.FontName || c.FontHeight) {
        TFont own = font_;
        if (c.FontName) own.Name = c.FontName;
        if (c.FontHeight) own.Height = c.FontHeight;
        cp->ownFont = vclwin::MakeFont(own);
        font = cp->ownFont;
      }
      SendMessageA(cp->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      control->SetBounds(c.Left, c.Top, c.Width, c.Height);
      control->Visible = c.Visible;
      if (c.Kind == TControlKind::Edit || c.Kind == TControlKind::Button) {
        if (c.TabOrder >= 0) {
          LONG_PTR style = GetWindowLongPtrA(cp->hwnd, GWL_STYLE);
          SetWindowLongPtrA(cp->hwnd, GWL_STYLE, style | WS_TABSTOP);
        }
        windowed.emplace_back(c.TabOrder, cp->hwnd);
      } else {
        graphic.push_back(cp->hwnd);
      }
    }
    FinishDefinedComponent(component, c);
  }

  // Stacking, top first: the windowed controls in tab order (the order the tab key walks),
  // then labels and images, a later one above an earlier one as they would be painted.
  for (HWND w : graphic)
    SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  std::stable_sort(windowed.begin(), windowed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& w : windowed)
    SetWindowPos(w.second, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  OnPaint = FindMethod(definition.OnPaint);
  OnResize = FindMethod(definition.OnResize);
  OnShow = FindMethod(definition.OnShow);

  // Sizing the form at creation raises OnResize, as VCL's does.
  SetBounds(definition.Left, definition.Top, definition.Width, definition.Height);
}

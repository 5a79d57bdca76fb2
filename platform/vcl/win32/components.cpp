// Controls in general, and the small services every control uses: fonts,
// colours, the system's error texts and the running of event handlers.
#include <algorithm>
#include <cstring>
#include <string>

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

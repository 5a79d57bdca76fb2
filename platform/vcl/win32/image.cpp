// SPDX-License-Identifier: MIT
// The image control and its picture: the kind is picked by the file's extension, as VCL's
// TPicture does, and the picture is drawn over the control (stretched when Stretch is on); and
// the reading of picture files that every decoder shares.
#include <cstdint>
#include <string>

#include "engine.h"
#include "peers.h"

namespace {

[[noreturn]] void ThrowCannotOpen(const String& path, DWORD code) {
  throw EFOpenError(path, vclwin::SystemMessage(code));
}

}  // namespace

namespace vclwin {

const char kImageClass[] = "GlimmerpaneImage";

// --- Reading picture files ----------------------------------------------------------------
//
// Each picture is read whole from one open, and decoded from those bytes: a reader that opened
// the name again could find another file there than the one checked.

std::wstring WidePath(const String& path) {
  if (path.empty()) return std::wstring();
  const int size = static_cast<int>(path.size());
  UINT codePage = CP_UTF8;
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (units <= 0) {
    codePage = CP_ACP;
    units = MultiByteToWideChar(CP_ACP, 0, path.data(), size, nullptr, 0);
  }
  std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(codePage, 0, path.data(), size, wide.data(), units);
  return wide;
}

String ReadPictureFile(const String& path) {
  const std::wstring wide = WidePath(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A folder cannot be opened as a file at all; say what it is rather than "access denied".
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      throw Exception(NotAPictureFileMessage(path, "a folder"));
    ThrowCannotOpen(path, code);
  }
  struct Closer {
    HANDLE file;
    ~Closer() { CloseHandle(file); }
  } closer{file};
  // Only a file on a disk: a name such as CON.bmp or NUL.bmp opens a device, and a pipe's
  // reads wait for its writer.
  DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK)
    throw Exception(NotAPictureFileMessage(path, type == FILE_TYPE_PIPE ? "a pipe" : "a device"));
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file, &length)) {
    DWORD code = GetLastError();
    throw Exception("Cannot read file \"" + path + "\". " + SystemMessage(code));
  }
  if (static_cast<std::uint64_t>(length.QuadPart) > kMaxPictureFileBytes)
    throw Exception(PictureFileTooLargeMessage(path, static_cast<std::uint64_t>(length.QuadPart)));
  // The size it had when opened, and on within the bound should it have grown since.
  String bytes;
  bytes.reserve(static_cast<std::size_t>(length.QuadPart));
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      DWORD code = GetLastError();
      throw Exception("Cannot read file \"" + path + "\". " + SystemMessage(code));
    }
    if (got == 0) break;
    bytes.append(chunk, got);
    if (bytes.size() > kMaxPictureFileBytes) throw Exception(PictureFileTooLargeMessage(path, bytes.size()));
  }
  return bytes;
}

[[noreturn]] void ThrowInvalid(const String& path, const char* kind) {
  throw Exception("\"" + path + "\" is not a valid " + kind);
}

}  // namespace vclwin

namespace {

struct ImagePeer : TControlPeer {
  bool stretch = false;
  TImage* image = nullptr;
};

void Paint(HWND hwnd, ImagePeer* peer) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  const auto& graphic = peer->image ? peer->image->Picture->GetGraphic() : nullptr;
  RECT target = client;
  if (graphic && !peer->stretch) {
    SIZE natural = graphic->NaturalSize();
    target = vclwin::MakeRect(0, 0, natural.cx, natural.cy);
  }
  // What the picture does not cover shows the form's colour, as the form behind would.
  if (!graphic || !peer->stretch) {
    TFormPeer* form = peer->form ? peer->form->FormPeer() : nullptr;
    FillRect(dc, &client, form ? form->background : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  if (graphic) {
    int saved = SaveDC(dc);
    graphic->Draw(dc, target);
    RestoreDC(dc, saved);
  }
  EndPaint(hwnd, &ps);
}

}  // namespace

namespace vclwin {

LRESULT CALLBACK ImageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  auto* peer = reinterpret_cast<ImagePeer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_PAINT:
      if (peer) {
        Paint(hwnd, peer);
        return 0;
      }
      break;
    case WM_NCHITTEST:
      return HTTRANSPARENT;  // a picture takes no clicks, as a graphic control would not
    case WM_NCDESTROY:
      if (peer) peer->hwnd = nullptr;
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace vclwin

void TPicture::LoadFromFile(const String& FileName) {
  // Opened before its kind is judged, so that a file that is not there is always the open's
  // error, as the window's start treats it. The decoders take the bytes read from that one
  // open, never the file's name, so what is decoded is what was checked.
  String bytes = vclwin::ReadPictureFile(FileName);
  String kind = PictureKindOf(FileName);
  CheckDeclaredLength(FileName, kind, bytes.data(), bytes.size());
  std::shared_ptr<Graphic> loaded;
  if (kind == "bmp")
    loaded = vclwin::LoadBitmapFile(FileName, bytes);
  else if (kind == "ico")
    loaded = vclwin::LoadIconFile(FileName, bytes);
  else if (kind == "emf")
    loaded = vclwin::LoadEnhMetaFile(FileName, bytes);
  else
    loaded = vclwin::LoadWinMetaFile(FileName, bytes);

  graphic_ = std::move(loaded);
  if (HWND hwnd = owner_->Peer()->hwnd) InvalidateRect(hwnd, nullptr, FALSE);
}

TImage::TImage(TForm* AOwner)
    : TControl(AOwner,
               [AOwner] {
                 vclwin::RegisterWindowClasses();
                 auto peer = std::make_unique<ImagePeer>();
                 peer->form = AOwner;
                 peer->hwnd = CreateWindowExA(0, vclwin::kImageClass, "", WS_CHILD | WS_CLIPSIBLINGS,
                                              0, 0, 0, 0, AOwner->FormPeer()->hwnd, nullptr,
                                              GetModuleHandleA(nullptr), peer.get());
                 if (!peer->hwnd)
                   throw Exception("Cannot create an image control: " +
                                   vclwin::SystemMessage(GetLastError()));
                 return std::unique_ptr<TControlPeer>(std::move(peer));
               }()),
      Picture(nullptr),
      Stretch([this] { return static_cast<ImagePeer*>(Peer())->stretch; },
              [this](const bool& v) {
                static_cast<ImagePeer*>(Peer())->stretch = v;
                if (Peer()->hwnd) InvalidateRect(Peer()->hwnd, nullptr, FALSE);
              }),
      picture_(std::make_unique<TPicture>(this)) {
  Picture = picture_.get();
  static_cast<ImagePeer*>(Peer())->image = this;
}

TImage::~TImage() {
  // The window paints from the picture: it goes first.
  Peer()->DestroyWindowOnce();
}

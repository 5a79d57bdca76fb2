// SPDX-License-Identifier: MIT
// The Windows side of the layer's controls. Every control is a real window: the form a
// top-level one, the others its children. Each keeps its own model of the values the program
// set, refreshed from the window when the user changes them, so a read returns what was last
// set even while a change is still on its way through the window's messages.
#pragma once

// vcl.h first: it names DEFAULT_CHARSET itself, which <windows.h> then defines as a macro of
// the same value.
#include "vcl.h"

#include <windows.h>

#include <atomic>
#include <memory>

struct TControlPeer {
  virtual ~TControlPeer();

  TForm* form = nullptr;   // the form the control stands on (itself for a form)
  HWND hwnd = nullptr;     // null for non-visual components and once the window is gone
  RECT bounds{};           // in the parent's client area; a form's is its outer rectangle
  bool visible = true;
  String text;
  HFONT ownFont = nullptr;  // the control's own font, when the definition gives one

  virtual void SetBounds(const RECT& r);
  virtual void SetVisible(bool v);
  void DestroyWindowOnce();
};

struct TFormPeer : TControlPeer {
  TForm* self = nullptr;   // null while the form is being built and once it is going
  bool borderless = false;
  TColor color = clBtnFace;
  HBRUSH background = nullptr;
  HFONT font = nullptr;    // the form's font, given to every control without its own
  SIZE reportedSize{-1, -1};  // the outer size OnResize last ran for
  bool shownOnce = false;
  RECT requested{};  // the outer rectangle the program last set (bounds follow the window)
  // The window as TForm::Wake reaches it from another thread: set when the window is made,
  // cleared when it is gone.
  std::atomic<HWND> wakeTarget{nullptr};

  ~TFormPeer() override;
  void SetBounds(const RECT& r) override;
  void SetVisible(bool v) override;
  void ApplyBorderStyle();
  void SetColor(TColor c);
  void SizeChanged();
  void RefreshBounds();  // takes the outer rectangle the window really has
  void DisplaysChanged();
};

// Decoded pictures. Each draws itself over any target rectangle of a device context.
struct TPicture::Graphic {
  virtual ~Graphic() = default;
  virtual void Draw(HDC dc, const RECT& target) const = 0;
  virtual SIZE NaturalSize() const = 0;
};

namespace vclwin {

inline int RectWidth(const RECT& r) { return r.right - r.left; }
inline int RectHeight(const RECT& r) { return r.bottom - r.top; }
inline RECT MakeRect(int left, int top, int width, int height) {
  return RECT{left, top, left + width, top + height};
}

extern const char kFormClass[];
extern const char kImageClass[];
void RegisterWindowClasses();

HFONT MakeFont(const TFont& font);
COLORREF MakeColor(TColor color);

// The text of the system's message for an error code, without its line end.
String SystemMessage(DWORD code);

// A file name as the wide file calls take it. Names the watcher found in the security log
// come as UTF-8, which holds every name; a name that is not UTF-8 (one typed on the command
// line, in the ANSI code page) is read in that code page. ASCII reads the same either way.
std::wstring WidePath(const String& path);

// Reads a whole picture file from one open, as picture_file.cpp in the shared part asks: only a
// file on a disk, of at most kMaxPictureFileBytes. EFOpenError when it cannot be opened; any
// other failure raises Exception naming the file.
String ReadPictureFile(const String& path);

// Raises Exception saying the file is not a valid `kind` (bitmap, icon, metafile).
[[noreturn]] void ThrowInvalid(const String& path, const char* kind);

// The decoders, one file each: raster.cpp, emf.cpp, wmf.cpp. Each decodes the bytes read from
// the file `path` (named in its messages only).
std::shared_ptr<TPicture::Graphic> LoadBitmapFile(const String& path, const String& bytes);
std::shared_ptr<TPicture::Graphic> LoadIconFile(const String& path, const String& bytes);
std::shared_ptr<TPicture::Graphic> LoadEnhMetaFile(const String& path, const String& bytes);
std::shared_ptr<TPicture::Graphic> LoadWinMetaFile(const String& path, const String& bytes);

// Runs an event handler on behalf of `form`; an escaping exception goes to the application
// object's error box. Nothing is let through into the system's window code.
void Dispatch(TForm* form, const TNotifyEvent& handler, TObject* sender);

// The window that error boxes are owned by: the main form's when it is shown, else none.
HWND ErrorBoxOwner();

}  // namespace vclwin

// SPDX-License-Identifier: MIT
// The contract between the window-class layer and an engine: everything an engine supplies, in
// one place, as a driver table lists what a backend fills in. Written for an engine's author;
// the program includes vcl.h only.
//
// An engine is a folder (qt/, win32/) whose files have the same names in every engine, one
// concern each. A member of vcl.h listed below is declared there, for the program; the engine
// defines it in the file named with its group. A member left out of an engine is a link error,
// so the table and the engines cannot drift apart silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vcl.h"

// --- Done once for every engine (components.cpp) ------------------------------------------
//
// TComponent: its constructor, destructor and DestroyComponents (ownership).
// TForm: FindMethod, CreateDefinedComponent, FinishDefinedComponent (the parts of reading a
//   definition that only set properties and wire events).
// TTimer: its constructor, destructor and Restart (Interval and Enabled; the clock is the
//   engine's, below).
// IntToStr, ExceptionBoxText, CopyErrorBoxToStandardError, and:

// The kind of picture a file name asks for: its extension in lower case, one of bmp, ico, emf
// and wmf. Any other extension, or none, raises Exception as VCL's TPicture does.
String PictureKindOf(const String& fileName);

// --- Done once for every engine (picture_file.cpp): what a picture file must be ------------
//
// Each engine opens a picture once, without blocking, refuses what is not a plain file or is
// larger than kMaxPictureFileBytes, reads it whole from that one open, and hands the bytes to
// CheckDeclaredLength, all before any decoder sees them.

// The largest picture file read: the largest picture the decoders draw (256 MiB of 32-bit
// pixels, about 8,000 x 8,000) with its headers and palette. A wall's own bitmaps are tens of
// megabytes; anything larger is a mistake or hostile, and reading it would only take memory.
constexpr std::uint64_t kMaxPictureFileBytes = (256ULL << 20) + (1ULL << 20);

// Refuses with Exception, "is not a valid bitmap (it is cut short: ...)", a picture of `kind`
// (bmp, ico, emf, wmf) read from `path` whose bytes are fewer than its own headers declare (its
// headers, palette and pixels, or its records): a copy still being written. Also a compressed
// bitmap whose header gives no image size, which nothing could tell from one cut short. A file
// too short or too odd for its headers to say is left to the decoder.
void CheckDeclaredLength(const String& path, const String& kind, const char* bytes, std::size_t size);

// The message for a file that is not a plain file (`what`: "a FIFO", "a folder", "a device").
String NotAPictureFileMessage(const String& path, const char* what);

// The message for a file larger than kMaxPictureFileBytes.
String PictureFileTooLargeMessage(const String& path, std::uint64_t size);

// --- Asked of each engine -----------------------------------------------------------------
//
// peers.h          struct TControlPeer   the engine's side of every control, the form's
//                                        included: its window or widget and the values the
//                                        program last set
//                  struct TFormPeer      (derives from TControlPeer) the top-level window
//                  struct TPicture::Graphic
//                                        a decoded picture that draws itself over any target
//                                        rectangle
//
// application.cpp  TApplication: TApplication(), ~TApplication(), Initialize, Run,
//                  ProcessMessages, ShowException, HandleException; and the Application
//                  object itself:
extern TApplication* Application;
//
// form.cpp         TForm: TForm(TComponent*), ~TForm(), Wake, Close, FormPeer,
//                  ReadDefinition (placing each control the shared part creates)
//
// controls.cpp     TControl: TControl(TComponent*, std::unique_ptr<TControlPeer>),
//                  ~TControl(), SetBounds, Repaint, and the Left, Top, Width, Height and
//                  Visible properties it binds to its peer
//                  TLabel: TLabel(TForm*) (Caption, AutoSize)
//                  TEdit: TEdit(TForm*) (Text)
//                  TButton: TButton(TForm*) (Caption), Click
//                  and the timer's clock:

// A timer's clock. TTimer keeps Interval and Enabled and starts the clock while it is enabled
// with an interval; while started, the engine runs the timer's OnTimer every `milliseconds`
// through its own event dispatch, as it runs any handler of `form`.
struct TTimerPeer {
  virtual ~TTimerPeer() = default;
  virtual void Start(unsigned milliseconds) = 0;
  virtual void Stop() = 0;
};

std::unique_ptr<TTimerPeer> MakeTimerPeer(TTimer* timer, TForm* form);

// image.cpp        TImage: TImage(TForm*), ~TImage() (Stretch; drawing the picture over the
//                  control)
//                  TPicture: LoadFromFile (the file opened first: EFOpenError when it cannot
//                  be; then PictureKindOf picks the decoder; a failed load keeps the picture
//                  held before), and the reading of picture files the decoders share, as
//                  picture_file.cpp above asks
//
// raster.cpp       bitmaps (bmp) and icons (ico)      } each a TPicture::Graphic, called from
// emf.cpp          enhanced metafiles (emf)           } image.cpp only; a file that is not a
// wmf.cpp          Windows metafiles (wmf)            } valid picture raises Exception
//
// An engine may keep files of its own for what only it needs (the Qt engine's display choice
// and its fast path for large bitmaps), named for what they hold and never after a shared file.

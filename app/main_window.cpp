// SPDX-License-Identifier: MIT
#include "main_window.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "display_on.h"
#include "eventlog.h"
#include "journal.h"
#include "placement.h"
#include "winapi.h"

TForm1* Form1 = nullptr;
bool FirstPaintPending = true;
bool FirstShowPending = true;

namespace {

// Copies a path into a slot field, cut to what the field holds (1023 characters and the NUL).
void CopyPath(char (&field)[kPicturePathSize], const char* path) {
  std::size_t length = strnlen(path, kPicturePathSize - 1);
  std::memcpy(field, path, length);
  field[length] = '\0';
}

std::string WorkingDirectory() {
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  if (error) return "(unknown: " + error.message() + ")";
  const std::u8string utf8 = here.u8string();
  return std::string(utf8.begin(), utf8.end());
}

// The window rules leave a missing start picture without a box; the journal says why the
// frame is empty.
void SayStartPictureUnreadable(const std::string& path, const std::string& reason) {
  if (path.empty()) {
    JournalLine("/picture= names no file (it is empty, or longer than 1023 bytes); the window stays empty");
    return;
  }
  JournalLine("cannot open the start picture \"" + path + "\": " + reason + " (working directory " +
              WorkingDirectory() + "); the window stays empty");
}

}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  PublishField("lblLeft", &lblLeft);
  PublishField("lblWidth", &lblWidth);
  PublishField("lblHeight", &lblHeight);
  PublishField("lblTop", &lblTop);
  PublishField("edCommandLine", &edCommandLine);
  PublishField("btnCalculate", &btnCalculate);
  PublishField("imgPicture", &imgPicture);
  PublishField("Timer1", &Timer1);
  PublishMethod("FormPaint", [this](TObject* s) { FormPaint(s); });
  PublishMethod("FormResize", [this](TObject* s) { FormResize(s); });
  PublishMethod("FormShow", [this](TObject* s) { FormShow(s); });
  PublishMethod("btnCalculateClick", [this](TObject* s) { btnCalculateClick(s); });
  PublishMethod("Timer1Timer", [this](TObject* s) { Timer1Timer(s); });
  ReadDefinition(Form1Definition);
  // A pass that wrote a request wakes the form to run the timer's own handler at once; the
  // timer stays as the way a request is found when a wake is lost. The slot runs the hook
  // only while this form is registered, so Wake never reaches a form that is going.
  OnWake = [this](TObject*) { Timer1Timer(Timer1); };
  RegisterPictureDestination(FPicturePath, [this] { Wake(); });
}

TForm1::~TForm1() {
  // From here on a late write by the watcher does nothing.
  UnregisterPictureDestination(FPicturePath);
}

void TForm1::FormPaint(TObject*) {
  const char* raw = GetCommandLineA();
  if (!FirstPaintPending) return;
  // Cleared before anything is decided: whatever happens below happens once.
  FirstPaintPending = false;

  placement::ParsedPlacement p = placement::ParsePlacementCommandLine(raw);
  if (!p.displayRequested) {
    if (p.argumentsGiven) JournalLine("no /picture= given; opening the layout window; see --help");
    return;
  }

  lblLeft->Visible = false;
  lblTop->Visible = false;
  lblWidth->Visible = false;
  lblHeight->Visible = false;
  btnCalculate->Visible = false;
  edCommandLine->Visible = false;
  BorderStyle = bsNone;
  KeepDisplayOn();
  if (!p.geometryPresent) return;

  // One property at a time, as the designer's code does; a key left out keeps its value.
  if (p.left) Left = *p.left;
  if (p.top) Top = *p.top;
  if (p.width) Width = *p.width;
  if (p.height) Height = *p.height;

  // Settle the slot on this path so the timer does not load it a second time. A path too
  // long for the slot arrives empty and so shows nothing. The watcher may already be writing
  // the request field, so what follows works from the parsed path, never from the field.
  const char* path = p.picturePath.c_str();
  WritePictureRequest(FPicturePath, path);
  CopyPath(FShownPicturePath, path);

  // The loader's own open is the test whether the file opens: one open, which never blocks
  // (a FIFO in the picture's place would hold a test of its own). A file that opens but is no
  // picture raises on, to the error box.
  try {
    imgPicture->Picture->LoadFromFile(path);
  } catch (const EFOpenError& e) {
    SayStartPictureUnreadable(p.picturePath, e.Reason);
    return;
  }
  ShowPictureOverForm();
  JournalLine(std::string("showing ") + path);
}

void TForm1::ShowPictureOverForm() {
  imgPicture->Visible = true;
  imgPicture->Left = 0;
  imgPicture->Top = 0;
  imgPicture->Width = Width;
  imgPicture->Height = Height;
}

void TForm1::FormResize(TObject*) {
  lblLeft->Caption = IntToStr(Left);
  lblTop->Caption = IntToStr(Top);
  lblWidth->Caption = IntToStr(Width);
  lblHeight->Caption = IntToStr(Height);
  edCommandLine->Text = placement::ComposePlacementCommandLine(
      std::stoi(lblLeft->Caption.Get()), std::stoi(lblTop->Caption.Get()),
      std::stoi(lblWidth->Caption.Get()), std::stoi(lblHeight->Caption.Get()));
}

void TForm1::FormShow(TObject*) {
  if (!FirstShowPending) return;
  FirstShowPending = false;
  OutputDebugStringA("Thread creating");
  // The watcher is never joined or told to stop; it writes only through the picture slot,
  // which ignores it once this form is gone. Its handle is not needed, so it is let go.
  HANDLE watcher =
      CreateThread(nullptr, 0, WatcherThreadProc<WritePictureRequest, WakePictureDestination>,
                   FPicturePath, 0, nullptr);
  if (watcher != nullptr) CloseHandle(watcher);
}

void TForm1::btnCalculateClick(TObject*) { FormResize(nullptr); }

void TForm1::Timer1Timer(TObject*) {
  char requested[kPicturePathSize];
  if (CopyPendingPictureRequest(FPicturePath, FShownPicturePath, requested))
    ChangePicture(requested);
}

void TForm1::ChangePicture(const char* path) {
  // Recorded first, so a picture that fails to load is not tried again at the next tick.
  CopyPath(FShownPicturePath, path);
  OutputDebugStringA("ChangePicture Running");
  OutputDebugStringA(path);
  imgPicture->Picture->LoadFromFile(path);
  ShowPictureOverForm();
  imgPicture->Repaint();
  JournalLine(std::string("showing ") + path);
}

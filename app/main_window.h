// SPDX-License-Identifier: MIT
// The program's one window, TForm1: a layout aid that shows its own placement, or, when the
// command line asks for a picture, a borderless frame showing that picture.
#pragma once

#include "picture_slot.h"
#include "vcl.h"

class TForm1 : public TForm {
 public:  // published: bound by name to the form definition
  TLabel* lblLeft = nullptr;
  TLabel* lblWidth = nullptr;
  TLabel* lblHeight = nullptr;
  TLabel* lblTop = nullptr;
  TEdit* edCommandLine = nullptr;
  TButton* btnCalculate = nullptr;
  TImage* imgPicture = nullptr;
  TTimer* Timer1 = nullptr;

  void FormPaint(TObject* Sender);
  void FormResize(TObject* Sender);
  void FormShow(TObject* Sender);
  void btnCalculateClick(TObject* Sender);
  void Timer1Timer(TObject* Sender);

 private:
  // The picture slot. The watcher is given FPicturePath's address and writes it only
  // through WritePictureRequest; the form registers it for exactly its own lifetime.
  char FPicturePath[kPicturePathSize] = {};
  char FShownPicturePath[kPicturePathSize] = {};

  void ChangePicture(const char* path);
  void ShowPictureOverForm();

 public:
  explicit TForm1(TComponent* Owner);
  ~TForm1() override;

  // The address the watcher thread writes requests to.
  char* PictureRequestSlot() { return FPicturePath; }
  const char* ShownPicturePath() const { return FShownPicturePath; }
};

extern TForm1* Form1;

// The form definition Form1 is built from.
extern const TFormDefinition Form1Definition;

// Display mode is applied at most once in the life of the process, at the first paint.
// Only the GUI thread touches it.
extern bool FirstPaintPending;

// The watcher thread is started at most once, by the first show. Only the GUI thread
// touches it.
extern bool FirstShowPending;

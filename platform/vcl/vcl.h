// SPDX-License-Identifier: MIT
// The window-class layer: the few VCL classes the program's form uses, with VCL's names and
// semantics, so the form's code reads as it would under C++Builder. One engine implements it
// in each build (qt/ on Linux, win32/ on Windows); nothing here names the engine, so the
// program never sees Qt or user32.
//
// Properties are read and written one at a time, as VCL does: `Form->Left = 10` runs the
// setter at once, and every read returns the value last set (or what the user did since).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using String = std::string;  // 8-bit text, as AnsiString

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class Exception : public std::exception {
 public:
  explicit Exception(String message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  String Message;
};

// A file that cannot be opened at all (missing, or no right to read it), as VCL's file
// streams raise it. Reason is the system's own word for why.
class EFOpenError : public Exception {
 public:
  EFOpenError(const String& fileName, String reason)
      : Exception("Cannot open file \"" + fileName + "\". " + reason), Reason(std::move(reason)) {}
  String Reason;
};

String IntToStr(int value);

// A property: assignment calls the setter, conversion calls the getter. Assigning one
// property from another copies the value, never the binding.
template <class T>
class TProperty {
 public:
  TProperty(std::function<T()> get, std::function<void(const T&)> set)
      : get_(std::move(get)), set_(std::move(set)) {}
  TProperty(const TProperty&) = delete;
  TProperty& operator=(const TProperty& other) {
    set_(static_cast<T>(other));
    return *this;
  }
  TProperty& operator=(const T& value) {
    set_(value);
    return *this;
  }
  operator T() const { return get_(); }
  T Get() const { return get_(); }

 private:
  std::function<T()> get_;
  std::function<void(const T&)> set_;
};

// Colours: 0x00BBGGRR, or a system colour (high byte 0xFF, low byte the system index).
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = 0xFF000008;
inline constexpr TColor clBtnFace = 0xFF00000F;

inline constexpr int DEFAULT_CHARSET = 1;

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// Height < 0: character height in pixels; > 0: cell height; 0: the engine's default.
struct TFont {
  String Name = "MS Sans Serif";
  int Height = -11;
  int Charset = DEFAULT_CHARSET;
  TColor Color = clWindowText;
  unsigned Style = 0;  // TFontStyle bits
};

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

// --- Form definitions: the data a form is built from ------------------------------------

enum class TControlKind { Label, Edit, Button, Image, Timer };

struct TControlDefinition {
  const char* Name = "";
  TControlKind Kind = TControlKind::Label;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  const char* Text = nullptr;      // Caption of labels and buttons, Text of edit boxes
  const char* FontName = nullptr;  // own font name; null keeps the form's
  int FontHeight = 0;              // own font height; 0 keeps the form's
  int TabOrder = -1;               // -1: not a tab stop of its own
  bool Visible = true;
  bool Stretch = false;
  unsigned Interval = 1000;        // timers
  bool Enabled = true;             // timers
  const char* OnClick = nullptr;   // names of published methods
  const char* OnTimer = nullptr;
};

struct TFormDefinition {
  const char* Name = "";
  int Left = 0, Top = 0, Width = 0, Height = 0;  // the outer rectangle
  const char* Caption = "";
  TColor Color = clBtnFace;
  TFont Font;
  int PixelsPerInch = 96;
  int TextHeight = 13;
  const char* OnPaint = nullptr;
  const char* OnResize = nullptr;
  const char* OnShow = nullptr;
  std::vector<TControlDefinition> Controls;
};

// --- Components -------------------------------------------------------------------------

// An owner frees what it owns; a component freed first leaves its owner's list.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  String Name;

 protected:
  void DestroyComponents();

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

class TForm;
struct TControlPeer;  // the engine's side of a control
struct TTimerPeer;    // the engine's side of a timer: its clock

class TControl : public TComponent {
 public:
  ~TControl() override;

  TProperty<int> Left, Top, Width, Height;
  TProperty<bool> Visible;

  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  void Show() { Visible = true; }
  void Hide() { Visible = false; }
  void Repaint();

  TControlPeer* Peer() const { return peer_.get(); }

 protected:
  TControl(TComponent* AOwner, std::unique_ptr<TControlPeer> peer);

 private:
  std::unique_ptr<TControlPeer> peer_;
};

class TLabel : public TControl {
 public:
  explicit TLabel(TForm* AOwner);
  TProperty<String> Caption;
  TProperty<bool> AutoSize;  // on (the default): the label takes the size of its caption
};

class TEdit : public TControl {
 public:
  explicit TEdit(TForm* AOwner);
  TProperty<String> Text;
};

class TButton : public TControl {
 public:
  explicit TButton(TForm* AOwner);
  TProperty<String> Caption;
  TNotifyEvent OnClick;
  void Click();
};

class TTimer : public TComponent {
 public:
  explicit TTimer(TForm* AOwner);
  ~TTimer() override;
  TProperty<unsigned> Interval;
  TProperty<bool> Enabled;
  TNotifyEvent OnTimer;

 private:
  // Stops the clock, and starts it again when the timer is enabled with an interval.
  void Restart();

  unsigned interval_ = 1000;
  bool enabled_ = true;
  std::unique_ptr<TTimerPeer> peer_;
};

class TImage;

// A picture loaded from a file, its kind picked by the file's extension (bmp, ico, emf, wmf,
// in any case). A failed load raises Exception (EFOpenError when the file cannot be opened)
// and keeps the picture held before. Only a plain file is read, never more than a bound, and
// only a picture that holds all its headers declare is taken.
class TPicture : public TObject {
 public:
  explicit TPicture(TImage* owner) : owner_(owner) {}
  void LoadFromFile(const String& FileName);
  bool Empty() const { return !graphic_; }

  struct Graphic;  // the engine's decoded picture
  const std::shared_ptr<Graphic>& GetGraphic() const { return graphic_; }

 private:
  TImage* owner_;
  std::shared_ptr<Graphic> graphic_;
};

class TImage : public TControl {
 public:
  explicit TImage(TForm* AOwner);
  ~TImage() override;
  TPicture* Picture;
  TProperty<bool> Stretch;

 private:
  std::unique_ptr<TPicture> picture_;
};

// --- Forms --------------------------------------------------------------------------------

struct TFormPeer;

class TForm : public TControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  TProperty<String> Caption;
  TProperty<TFormBorderStyle> BorderStyle;
  TProperty<TColor> Color;
  TFont* Font;  // the form's font as read from its definition

  TNotifyEvent OnPaint, OnResize, OnShow;

  // Run on the GUI thread, through the form's own event dispatch, once for each Wake.
  TNotifyEvent OnWake;
  // The one member another thread may call: queues OnWake on the window's message queue and
  // returns at once (a queued call on Qt, a posted message on Windows). A wake still queued
  // when the form is destroyed is dropped. The caller must keep the form from being destroyed
  // for the length of the call.
  void Wake();

  // Closes the window; closing the main form ends the application's message loop.
  void Close();

  TFormPeer* FormPeer() const;

 protected:
  // A form class names its published fields and methods, then reads its definition: the
  // controls are created, bound to the fields of the same name, and their events wired to
  // the methods the definition names. An unknown name raises Exception.
  template <class T>
  void PublishField(const char* name, T** field) {
    fields_.push_back({name, [field](TComponent* c) {
                         *field = dynamic_cast<T*>(c);
                         return *field != nullptr;
                       }});
  }
  void PublishMethod(const char* name, TNotifyEvent method) {
    methods_.push_back({name, std::move(method)});
  }
  void ReadDefinition(const TFormDefinition& definition);

 private:
  struct Field {
    String name;
    std::function<bool(TComponent*)> bind;
  };
  struct Method {
    String name;
    TNotifyEvent call;
  };
  TNotifyEvent FindMethod(const char* name) const;
  // The engine-independent halves of ReadDefinition: a control of the defined kind and name,
  // and, once the engine has placed it, its text, events and binding to a published field.
  TComponent* CreateDefinedComponent(const TControlDefinition& c);
  void FinishDefinedComponent(TComponent* component, const TControlDefinition& c);

  std::vector<Field> fields_;
  std::vector<Method> methods_;
  TFont font_;
};

// --- The application ----------------------------------------------------------------------

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Connects to the display. Without one it prints one line naming what is missing and ends
  // the process with status 1.
  void Initialize();
  TProperty<String> Title;

  template <class TF>
  void CreateForm(TF** reference) {
    auto* form = new TF(this);
    *reference = form;
    if (!MainForm) MainForm = form;
  }
  // Shows the main form and runs the message loop until it closes.
  void Run();
  void ProcessMessages();

  // The standard error box: modal, stop icon, OK, captioned with the title.
  void ShowException(const Exception* E);
  // What an event handler's exception goes to: OnException when set, else ShowException.
  void HandleException(TObject* Sender, const Exception& E);
  std::function<void(TObject* Sender, const Exception& E)> OnException;

  TForm* MainForm = nullptr;

 private:
  String title_;
};

extern TApplication* Application;

// The error box's text: the message, with "." appended when it is not empty and its last
// character sorts after ".".
String ExceptionBoxText(const String& message);

// Writes an error box's text to standard error as "TITLE: TEXT" on one line, so that a
// program run as a service leaves it in the journal too.
void CopyErrorBoxToStandardError(const String& title, const String& message);

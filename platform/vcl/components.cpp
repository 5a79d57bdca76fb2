// SPDX-License-Identifier: MIT
// What every engine shares: ownership of components, the plain text services, the parts of
// reading a form definition that only set properties, a picture's kind by its file name, and
// a timer's properties. Nothing here touches a window itself, so both engines build this file
// as it is.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine.h"
#include "vcl.h"

namespace {

// Where a folder's name ends in a path: only a slash on Linux; on Windows also a backslash and
// a drive's colon.
#ifdef _WIN32
constexpr char kPathSeparators[] = "\\/:";
#else
constexpr char kPathSeparators[] = "/";
#endif

// The extension as written (without its dot); empty when the file name has none.
String ExtensionOf(const String& path) {
  std::size_t separator = path.find_last_of(kPathSeparators);
  std::size_t dot = path.find_last_of('.');
  if (dot == String::npos || (separator != String::npos && dot < separator)) return {};
  return path.substr(dot + 1);
}

String Lower(String s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

String IntToStr(int value) { return std::to_string(value); }

String ExceptionBoxText(const String& message) {
  String text = message;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
    text += '.';
  return text;
}

String PictureKindOf(const String& fileName) {
  String ext = ExtensionOf(fileName);
  String kind = Lower(ext);
  if (kind != "bmp" && kind != "ico" && kind != "emf" && kind != "wmf")
    throw Exception("Unknown picture file extension (." + ext + ")");
  return kind;
}

void CopyErrorBoxToStandardError(const String& title, const String& message) {
  // A service's journal is where a wall screen's owner looks, not at the screen. One line per
  // box: a file name holding a line break must not start a line of its own there.
  String line = ExceptionBoxText(message);
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  std::fprintf(stderr, "%s: %s\n", title.empty() ? "glimmerpane" : title.c_str(), line.c_str());
  std::fflush(stderr);
}

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TComponent::DestroyComponents() {
  // Each owned component removes itself from the list as it goes.
  while (!components_.empty()) delete components_.back();
}

TNotifyEvent TForm::FindMethod(const char* name) const {
  if (!name) return {};
  for (const auto& m : methods_)
    if (m.name == name) return m.call;
  throw Exception(String("Form definition names an unpublished method ") + name);
}

TComponent* TForm::CreateDefinedComponent(const TControlDefinition& c) {
  TComponent* component = nullptr;
  switch (c.Kind) {
    case TControlKind::Label: component = new TLabel(this); break;
    case TControlKind::Edit: component = new TEdit(this); break;
    case TControlKind::Button: component = new TButton(this); break;
    case TControlKind::Image: component = new TImage(this); break;
    case TControlKind::Timer: component = new TTimer(this); break;
  }
  component->Name = c.Name;
  return component;
}

void TForm::FinishDefinedComponent(TComponent* component, const TControlDefinition& c) {
  // The text comes after the bounds and the font: an auto-sized label then fits its caption.
  switch (c.Kind) {
    case TControlKind::Label:
      if (c.Text) static_cast<TLabel*>(component)->Caption = c.Text;
      break;
    case TControlKind::Edit:
      if (c.Text) static_cast<TEdit*>(component)->Text = c.Text;
      break;
    case TControlKind::Button:
      if (c.Text) static_cast<TButton*>(component)->Caption = c.Text;
      static_cast<TButton*>(component)->OnClick = FindMethod(c.OnClick);
      break;
    case TControlKind::Image:
      static_cast<TImage*>(component)->Stretch = c.Stretch;
      break;
    case TControlKind::Timer: {
      auto* timer = static_cast<TTimer*>(component);
      timer->OnTimer = FindMethod(c.OnTimer);
      timer->Interval = c.Interval;
      timer->Enabled = c.Enabled;
      break;
    }
  }

  for (const auto& f : fields_) {
    if (f.name == c.Name && !f.bind(component))
      throw Exception(String("Form definition gives ") + c.Name + " a different kind");
  }
}

TTimer::TTimer(TForm* AOwner)
    : TComponent(AOwner),
      Interval([this] { return interval_; },
               [this](const unsigned& v) {
                 interval_ = v;
                 Restart();
               }),
      Enabled([this] { return enabled_; },
              [this](const bool& v) {
                enabled_ = v;
                Restart();
              }),
      peer_(MakeTimerPeer(this, AOwner)) {
  Restart();
}

TTimer::~TTimer() = default;

void TTimer::Restart() {
  peer_->Stop();
  if (enabled_ && interval_ > 0) peer_->Start(interval_);
}

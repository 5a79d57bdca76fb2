// What every engine shares: ownership of components and the plain text services. Nothing here
// touches a window, so both engines build this file as it is.
#include <algorithm>
#include <string>

#include "vcl.h"

String IntToStr(int value) { return std::to_string(value); }

String ExceptionBoxText(const String& message) {
  String text = message;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
    text += '.';
  return text;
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

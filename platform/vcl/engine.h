// Between components.cpp, which every engine builds, and the engine it is built with: what the
// shared part does once for both engines, and what it asks of each. Not for the program.
#pragma once

#include <memory>

#include "vcl.h"

// --- Done once for every engine -----------------------------------------------------------

// The kind of picture a file name asks for: its extension in lower case, one of bmp, ico, emf
// and wmf. Any other extension, or none, raises Exception as VCL's TPicture does.
String PictureKindOf(const String& fileName);

// --- Asked of each engine -----------------------------------------------------------------

// A timer's clock. TTimer keeps Interval and Enabled and starts the clock while it is enabled
// with an interval; while started, the engine runs the timer's OnTimer every `milliseconds`
// through its own event dispatch, as it runs any handler of `form`.
struct TTimerPeer {
  virtual ~TTimerPeer() = default;
  virtual void Start(unsigned milliseconds) = 0;
  virtual void Stop() = 0;
};

std::unique_ptr<TTimerPeer> MakeTimerPeer(TTimer* timer, TForm* form);

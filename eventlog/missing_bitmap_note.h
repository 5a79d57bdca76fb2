// SPDX-License-Identifier: MIT
// The journal line for a ".pxp" read whose bitmap is not in the working directory: the one
// thing a person setting up a wall screen cannot see from the window. It is said at most once
// a minute per bitmap name, so a folder read over and over does not flood the journal, and
// the names it remembers are few, so a program running for weeks does not grow.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Which names may be said now. Remembers at most `capacity` names with the time each was
// last said; when all of them were said within the interval, a new name waits until one of
// them is older, so the journal gets at most `capacity` such lines an interval.
class MissingBitmapNotes {
 public:
  using Clock = std::chrono::steady_clock;
  MissingBitmapNotes(std::size_t capacity, Clock::duration interval);

  // True when `bitmap` is to be said at `now`; it then counts as said at `now`.
  bool ShouldSay(std::string_view bitmap, Clock::time_point now);

 private:
  struct Said {
    std::string bitmap;
    Clock::time_point at;
  };
  std::size_t capacity_;
  Clock::duration interval_;
  std::vector<Said> said_;
};

// Says, on the journal, that `bitmap` was asked for but is not in the working directory,
// unless that was said for the same name within the last minute.
void NoteMissingBitmap(std::string_view bitmap);

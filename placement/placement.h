// SPDX-License-Identifier: MIT
// The placement command line: the text that tells the window where to stand, how large to be
// and which picture to show, composed for the user and read back from the raw command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "picture_path.h"

namespace placement {

// Longest picture path the window's picture slot can hold.
inline constexpr std::size_t kMaxPicturePathLength = kPicturePathSize - 1;

struct ParsedPlacement {
  // Anything at all follows the program's own path (the window stays in layout mode without
  // "/picture=", but the person who typed it is told so).
  bool argumentsGiven = false;
  bool displayRequested = false;
  bool geometryPresent = false;
  // A key that does not occur yields no value: the window keeps its current one.
  std::optional<std::int32_t> left;
  std::optional<std::int32_t> top;
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  // Empty when absent or when longer than kMaxPicturePathLength (never cut short).
  std::string picturePath;
};

// The command that starts the program, as the line a person copies from layout mode begins:
// the installed command on Linux, the program file on Windows.
extern const char* const kProgramCommand;

// "COMMAND /left=L /top=T /width=W /height=H /picture={pathtofile}"; only the command differs
// between the platforms.
std::string ComposePlacementCommandLine(std::int32_t left, std::int32_t top, std::int32_t width,
                                        std::int32_t height);

ParsedPlacement ParsePlacementCommandLine(std::string_view raw);

}  // namespace placement

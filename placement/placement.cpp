// SPDX-License-Identifier: MIT
// Composing the placement command line for the person and reading it back, as pure text.
#include "placement.h"

#include <limits>

namespace placement {

// The line must run where it is pasted: a shell on Linux knows the program by the command
// the package installs, a Windows prompt by its file.
#ifdef _WIN32
const char* const kProgramCommand = "Glimmerpane.exe";
#else
const char* const kProgramCommand = "glimmerpane";
#endif

std::string ComposePlacementCommandLine(std::int32_t left, std::int32_t top, std::int32_t width,
                                        std::int32_t height) {
  return std::string(kProgramCommand) + " /left=" + std::to_string(left) + " /top=" + std::to_string(top) +
         " /width=" + std::to_string(width) + " /height=" + std::to_string(height) +
         " /picture={pathtofile}";
}

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The raw line begins with the program's own path, which says nothing about placement: a
// folder named Desktop would otherwise supply "top". Skips that first token, quoted or bare.
std::string_view AfterProgramPath(std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size() && IsSpace(raw[i])) ++i;
  if (i < raw.size() && raw[i] == '"') {
    std::size_t close = raw.find('"', i + 1);
    return close == std::string_view::npos ? std::string_view() : raw.substr(close + 1);
  }
  while (i < raw.size() && !IsSpace(raw[i])) ++i;
  return raw.substr(i);
}

// atol's reading (white space, optional sign, digits up to the first non-digit, none gives
// 0), except that a value beyond 32 bits sticks at the nearest limit instead of wrapping.
std::int32_t ReadInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;  // stays bounded however many digits follow
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// The text that starts one character after the key's first occurrence (where "=" stands in a
// well-formed line), or nothing when the key does not occur.
std::optional<std::string_view> ValueAfter(std::string_view line, std::string_view key) {
  std::size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at + key.size() + 1;
  return start <= line.size() ? line.substr(start) : std::string_view();
}

std::optional<std::int32_t> ReadKey(std::string_view line, std::string_view key) {
  auto value = ValueAfter(line, key);
  if (!value) return std::nullopt;
  return ReadInteger(*value);
}

std::string PicturePath(std::string_view line) {
  auto value = ValueAfter(line, "picture");
  if (!value) return {};
  std::string_view path = *value;
  // A path quoted as a whole (as one would quote a path with spaces) names the file inside
  // the quotes; any other quote is part of the text.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"' &&
      path.substr(1, path.size() - 2).find('"') == std::string_view::npos) {
    path = path.substr(1, path.size() - 2);
  }
  // A cut path would name some other file; the caller gets none and shows nothing.
  if (path.size() > kMaxPicturePathLength) return {};
  return std::string(path);
}

}  // namespace

ParsedPlacement ParsePlacementCommandLine(std::string_view raw) {
  ParsedPlacement result;
  std::string_view line = AfterProgramPath(raw);
  for (char c : line) {
    if (!IsSpace(c)) {
      result.argumentsGiven = true;
      break;
    }
  }
  result.displayRequested = line.find("/picture=") != std::string_view::npos;
  if (!result.displayRequested) return result;

  for (std::string_view key : {"left", "height", "width", "top"}) {
    if (line.find(key) != std::string_view::npos) {
      result.geometryPresent = true;
      break;
    }
  }
  result.left = ReadKey(line, "left");
  result.top = ReadKey(line, "top");
  result.width = ReadKey(line, "width");
  result.height = ReadKey(line, "height");
  result.picturePath = PicturePath(line);
  return result;
}

}  // namespace placement

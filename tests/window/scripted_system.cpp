#include "scripted_system.h"

#include "winapi.h"

namespace {
std::string rawCommandLine = "glimmerpane";
}

void SetRawCommandLine(const std::string& line) { rawCommandLine = line; }

std::vector<std::string>& DebugMessages() {
  static std::vector<std::string> messages;
  return messages;
}

LPSTR WINAPI GetCommandLineA() { return rawCommandLine.data(); }

void WINAPI OutputDebugStringA(LPCSTR text) { DebugMessages().emplace_back(text ? text : ""); }

// SPDX-License-Identifier: MIT
// The questions a person asks a program before using it: --help (or -h), --version and --check. They
// are answered only when they are the one and only argument, so that every placement command
// line keeps its meaning (a picture named "--help", or "--help" among placement keys).
#pragma once

#include <cstdio>

enum class TInformationRequest { None, Help, Version, Check };

TInformationRequest InformationRequestFromArguments(int argc, const char* const* argv);

// The usage text and the version line ("glimmerpane VERSION").
const char* UsageText();
const char* VersionLine();

// Prints the answer to `out` and returns true when the arguments ask for help or the version;
// the caller then ends with status 0, before anything touches the display. --check looks at
// the system (setup_check.h), so it is left to the caller.
bool AnswerInformationRequest(int argc, const char* const* argv, std::FILE* out);

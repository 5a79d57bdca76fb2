// SPDX-License-Identifier: MIT
// The program entry.
#include <cstdio>

#include "information_request.h"
#include "main_window.h"
#include "setup_check.h"

int main(int argc, char** argv) {
  // Answered before the window layer starts, so they work without a display.
  if (AnswerInformationRequest(argc, argv, stdout)) return 0;
  if (InformationRequestFromArguments(argc, argv) == TInformationRequest::Check) return RunSetupCheck(stdout);
  try {
    Application->Initialize();
    Application->Title = "glimmerpane";
    Application->CreateForm(&Form1);
    Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(&e);
  }
  return 0;
}

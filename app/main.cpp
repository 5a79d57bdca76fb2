// The program entry.
#include "main_window.h"

int main() {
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

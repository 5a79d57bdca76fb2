// SPDX-License-Identifier: MIT
// The application object: window classes, the message loop and the standard error box.
#include "peers.h"

namespace {

TApplication theApplication;

// Placements are in screen pixels, whatever the screen's density: without this, Windows
// would scale every figure of a program that does not say it knows about densities (and
// stretch its pixels) on a screen set above 100 %. Per monitor where Windows can (10, 1703
// on), else for the whole system. It must come before any window exists.
void DeclareDensityAware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  FARPROC proc = GetProcAddress(GetModuleHandleA("user32.dll"), "SetProcessDpiAwarenessContext");
  // Through void (*)(): the one function type a pointer may be cast from without a warning.
  auto setContext = reinterpret_cast<SetContext>(reinterpret_cast<void (*)()>(proc));
  const auto perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
  if (!setContext || !setContext(perMonitorV2)) SetProcessDPIAware();
}

// Tab and shift-tab move between the form's controls, as in a dialog.
bool TranslateForForm(MSG& msg) {
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (root) {
    char name[32] = {};
    GetClassNameA(root, name, sizeof name);
    if (lstrcmpA(name, vclwin::kFormClass) == 0 && IsDialogMessageA(root, &msg)) return true;
  }
  return false;
}

void DispatchOne(MSG& msg) {
  if (TranslateForForm(msg)) return;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

}  // namespace

TApplication* Application = &theApplication;

TApplication::TApplication()
    : TComponent(nullptr), Title([this] { return title_; }, [this](const String& v) { title_ = v; }) {}

TApplication::~TApplication() { DestroyComponents(); }

// There is always a desktop to show windows on; there is nothing to connect to.
void TApplication::Initialize() {
  static bool initialized = false;
  if (!initialized) DeclareDensityAware();
  initialized = true;
  vclwin::RegisterWindowClasses();
}

void TApplication::Run() {
  vclwin::RegisterWindowClasses();
  if (!MainForm) return;
  MainForm->Show();
  HWND main = MainForm->Peer()->hwnd;
  if (main) UpdateWindow(main);
  MSG msg;
  // The loop ends when the main form's window is destroyed (it posts the quit message).
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchOne(msg);
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // still for Run to see
      return;
    }
    DispatchOne(msg);
  }
}

void TApplication::ShowException(const Exception* E) {
  CopyErrorBoxToStandardError(title_, E->Message);
  MessageBoxA(vclwin::ErrorBoxOwner(), ExceptionBoxText(E->Message).c_str(), title_.c_str(),
              MB_ICONSTOP | MB_OK);
}

void TApplication::HandleException(TObject* Sender, const Exception& E) {
  if (OnException)
    OnException(Sender, E);
  else
    ShowException(&E);
}

namespace vclwin {

HWND ErrorBoxOwner() {
  if (!Application->MainForm) return nullptr;
  HWND main = Application->MainForm->Peer()->hwnd;
  return main && IsWindowVisible(main) ? main : nullptr;
}

}  // namespace vclwin

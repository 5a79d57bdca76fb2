// SPDX-License-Identifier: MIT
// Telling a systemd service manager that the window shows and that its thread still runs (see
// service_notify.cpp).
#pragma once

struct TFormPeer;

namespace vclqt {

// Once the main form's window is mapped where the program put it (its first paint, at which
// the program decides where that is, handled; exposed or not), sends READY=1 to the manager
// that started the program (NOTIFY_SOCKET), and from then on WATCHDOG=1 from the GUI thread at
// half the interval the manager asks for (WATCHDOG_USEC). Started any other way, nothing is
// sent.
void NotifyServiceManagerOf(TFormPeer* mainForm);

}  // namespace vclqt

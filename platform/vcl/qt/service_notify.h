// SPDX-License-Identifier: MIT
// Telling a systemd service manager that the window shows and that its thread still runs (see
// service_notify.cpp).
#pragma once

class QWidget;

namespace vclqt {

// Once `mainWindow` has shown and painted, sends READY=1 to the manager that started the
// program (NOTIFY_SOCKET), and from then on WATCHDOG=1 from the GUI thread at half the
// interval the manager asks for (WATCHDOG_USEC). Started any other way, nothing is sent.
void NotifyServiceManagerOf(QWidget* mainWindow);

}  // namespace vclqt

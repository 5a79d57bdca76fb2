// SPDX-License-Identifier: MIT
// Prints the X clipboard's text, as any program the person pastes into would get it: the
// end-to-end tests copy the layout window's command line and read it back with this.
#include <QClipboard>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  const QByteArray text = QGuiApplication::clipboard()->text(QClipboard::Clipboard).toUtf8();
  std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
  return text.isEmpty() ? 1 : 0;
}

// Qt event-loop helpers of the connection suites: one QCoreApplication per test program, made
// on first use, and a bounded pump of the event loop for idle messages and read notifications.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <clocale>

namespace connqt {

inline QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "connection_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  // The application took the runner's locale; the system's error texts the suites compare
  // stay untranslated.
  static const bool cMessages = std::setlocale(LC_MESSAGES, "C") != nullptr;
  (void)cMessages;
  return a;
}

// Runs the Qt event loop until "done" holds or a generous limit passes.
template <class F>
bool pumpUntil(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

} // namespace connqt

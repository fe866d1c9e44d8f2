// Shared by the window tests: the one QApplication of the test binary (made by the
// environment in application_environment_test.cpp), a dialog runner that plays the operator,
// and waiting on real events without timing assertions.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>
#include <functional>

namespace romwell::window_test {

// Processes events until `done` holds or a generous limit passes; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// Sends one key press (with its text) to the widget, as the keyboard would.
inline void pressKey(QWidget& widget, int key, const QString& text,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(&widget, &event);
}

}  // namespace romwell::window_test

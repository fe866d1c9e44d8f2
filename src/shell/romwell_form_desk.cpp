// The main window as the loader's desk: the run's events (messages, status, the progress
// window), the companion windows, the line lights, dialogs, and time and waiting on the Qt
// event loop.
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <algorithm>

#include "core/com_port.h"
#include "port/qt_wait.h"
#include "shell/elided_label.h"
#include "shell/info_form.h"
#include "shell/message_box.h"
#include "shell/progress_form.h"
#include "shell/romwell_form.h"
#include "shell/status_light.h"
#include "shell/terminal_view.h"
#include "shell/window_look.h"

namespace romwell {

void TRomwellForm::onEvent(const RunEvent& event) {
  std::visit(Overloaded{
                 [&](const event::MessageShown& e) { showMessageBox(e.text.whole()); },
                 [&](const event::StatusShown& e) {
                   statusLabel_->setFullText(fromLoaderText(e.text.whole()));
                   // A new status is a new step: the note that the line came back has been
                   // read; a line still lost stays said.
                   if (!connectionLost_) showConnection({}, {});
                 },
                 // A transfer: the progress window, and the RS232 Config menu out of reach
                 // until it is over.
                 [&](const event::UploadStarted& e) {
                   setConfigMenuVisible(false);
                   if (progressForm_ != nullptr) progressForm_->ShowProgressForm(e.facts);
                 },
                 [&](const event::UploadProgress&) {
                   if (progressForm_ != nullptr) progressForm_->step();
                 },
                 [&](const event::UploadFinished&) {
                   if (progressForm_ != nullptr) progressForm_->HideProgressForm();
                   setConfigMenuVisible(true);
                 },
                 [&](const event::CommandsAvailable& e) {
                   if (e.available) {
                     enableButtons();
                   } else {
                     disableButtons();
                   }
                 },
                 [&](const event::ScriptRunning& e) {
                   if (e.running) {
                     showInfoForm();
                   } else {
                     hideInfoForm();
                   }
                 },
                 [&](const event::LoaderBusy& e) { setBusyCursor(e.busy); },
                 [&](const event::PortChosen& e) {
                   setComNumberLabel(e.com ? std::to_string(*e.com) : std::string("None"));
                 },
                 [&](const event::LineRateSet& e) { setComBaudLabel(std::to_string(e.baud)); },
                 [&](const event::LinesWatched&) { startMonitoring(); },
                 [&](const event::TerminalWanted&) { focusTerminal(); },
                 [&](const event::TerminalLookSet& e) {
                   if (e.look.visible && *e.look.visible != terminalVisibleChecked()) {
                     VisibleMenuClick();
                   }
                   if (e.look.background) setTerminalBackground(*e.look.background);
                   if (e.look.textColour) setTerminalTextColour(*e.look.textColour);
                 },
                 [](const auto&) {},
             },
             event);
}

void TRomwellForm::showMessageBox(const std::string& text) {
  RomwellMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kApplicationTitle),
                        fromLoaderText(text), QMessageBox::Ok, this);
  box.keepClearOf({infoForm_, progressForm_});
  runDialog(box);
}

void TRomwellForm::showInfoForm() {
  if (infoForm_ == nullptr) return;
  infoForm_->show();
  infoForm_->raise();
}

void TRomwellForm::hideInfoForm() {
  if (infoForm_ != nullptr) infoForm_->hide();
}

void TRomwellForm::setConfigMenuVisible(bool visible) {
  // A menu in a menu bar is shown or hidden through its action; setVisible on the menu itself
  // would open or close the popup.
  ConfigMenu->menuAction()->setVisible(visible);
}

// Qt keeps override cursors on a stack, each needing its own restore. With the calls true, true,
// false the second is dropped by the flag, so one push meets one pop.
void TRomwellForm::setBusyCursor(bool busy) {
  // One override at most, so that the arrow always comes back.
  if (busy == busyCursor_) return;
  busyCursor_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void TRomwellForm::setComNumberLabel(const std::string& text) {
  setAutoSizedText(*ComNumberLabel, fromLoaderText(text));
}

void TRomwellForm::setComBaudLabel(const std::string& text) {
  setAutoSizedText(*ComBaudLabel, fromLoaderText(text));
}

// --- Line lights -----------------------------------------------------------------------------

void TRomwellForm::startMonitoring() {
  monitoring_ = true;
  if (port_ != nullptr) {
    // The listener captures this, so the port must not call it once the window is gone.
    port_->setActivityListener(
        [this](ComPort::Activity activity) { onPortActivity(static_cast<int>(activity)); });
  }
  // Read the levels once now, so that the lights are right without waiting for a first change.
  updateLineLights();
  linePoll_.start();
}

void TRomwellForm::onPortActivity(int activity) {
  // Data in either direction lights a lamp briefly; a line change arrives without the new level,
  // so the lines are read again.
  switch (static_cast<ComPort::Activity>(activity)) {
    case ComPort::Activity::Received:
      ApdStatusLight3->flash();
      break;
    case ComPort::Activity::Sent:
      ApdStatusLight4->flash();
      break;
    case ComPort::Activity::LinesChanged:
      updateLineLights();
      break;
  }
}

void TRomwellForm::updateLineLights() {
  // The levels are asked for only on an open port. With no port or a closed one both lights go
  // out.
  const bool open = port_ != nullptr && port_->isOpen();
  ApdStatusLight1->setLit(open && port_->cts());
  ApdStatusLight2->setLit(open && port_->dcd());
}

// --- Dialogs and focus -----------------------------------------------------------------------

std::unique_ptr<QFileDialog> TRomwellForm::makeScriptDialog(const std::string& initialDir) {
  auto dialog = std::make_unique<QFileDialog>(
      this, QStringLiteral("Open"), QFile::decodeName(QByteArray::fromStdString(initialDir)),
      QString::fromLatin1(kScriptFilter));
  dialog->setObjectName(QStringLiteral("INIOpenDialog"));
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  return dialog;
}

std::optional<std::string> TRomwellForm::askScriptFile(const std::string& initialDir) {
  const std::unique_ptr<QFileDialog> dialog = makeScriptDialog(initialDir);
  if (runDialog(*dialog) != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog->selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  // The inverse of decodeName in makeScriptDialog: the path leaves in the file system's encoding,
  // just as initialDir came in.
  return QFile::encodeName(files.first()).toStdString();
}

void TRomwellForm::focusTerminal() {
  AdTerminal1->setFocus(Qt::OtherFocusReason);
}

bool TRomwellForm::terminalVisibleChecked() const {
  return VisibleMenu->isChecked();
}

void TRomwellForm::setTerminalBackground(int code) {
  applyBackground(code);
}

void TRomwellForm::setTerminalTextColour(int code) {
  applyTextColour(code);
}

// --- Time and events -------------------------------------------------------------------------

void TRomwellForm::processMessages() {
  // Unlike sleepMs this lets operator input, timers and sockets through, so the window's own
  // handlers may run before it returns.
  QCoreApplication::processEvents();
}

void TRomwellForm::sleepMs(int ms) {
  // A pause handles none of the operator's input, no timer and no port event: between short
  // slices of sleep only the window system's own events are let through, so the windows
  // repaint and a close of the main window is seen at once (it ends the pause; the loader
  // then stops at its next step).
  constexpr std::int64_t kSliceMs = 20;
  constexpr auto kWindowEventsOnly = QEventLoop::ExcludeUserInputEvents |
                                     QEventLoop::ExcludeSocketNotifiers |
                                     QEventLoop::X11ExcludeTimers;
  const std::int64_t deadline = steady_now_ms() + ms;
  // The time left is measured again from the clock on each turn, so slices that overrun do not add
  // up. With ms at 50 the sleeps are about 20, 20 and at most 10; with zero or less nothing runs,
  // not even the event handling.
  for (std::int64_t left = ms; left > 0 && !quitRequested_; left = deadline - steady_now_ms()) {
    QThread::msleep(static_cast<unsigned long>(std::min(left, kSliceMs)));
    QCoreApplication::processEvents(kWindowEventsOnly);
  }
}

std::int64_t TRomwellForm::nowMs() const {
  return steady_now_ms();
}

void TRomwellForm::waitForPort(ComPort& port, std::int64_t deadlineMs) {
  // After a quit request this returns at once, so a return does not mean that the port has
  // anything.
  if (!quitRequested_) qt_wait_for_port(port, deadlineMs);
}

}  // namespace romwell

#include "console/console_desk.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "console/progress_line.h"
#include "port/qt_wait.h"
#include "quit_signal.h"

namespace romwell {

namespace quit_signal {
std::atomic<bool> requested{false};

namespace {
// What a stop signal calls, on the main thread: each listener once.
std::vector<QuitSignalListener*>& listeners() {
  static std::vector<QuitSignalListener*> all;
  return all;
}
}  // namespace

void tell_listeners() {
  if (!requested.load()) return;
  // A listener may end (and so leave the list) while told: each is looked up again.
  for (std::size_t i = 0; i < listeners().size(); ++i) listeners()[i]->tell();
}
}  // namespace quit_signal

QuitSignalListener::QuitSignalListener(std::function<void()> listener)
    : listener_(std::move(listener)) {
  quit_signal::listeners().push_back(this);
  // A signal that came before is told as soon as the event loop runs.
  if (quit_signal::requested.load()) {
    QTimer::singleShot(0, &context_, [this] { tell(); });
  }
}

QuitSignalListener::~QuitSignalListener() {
  auto& all = quit_signal::listeners();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void QuitSignalListener::tell() {
  if (told_) return;
  told_ = true;
  listener_();
}

namespace {

// Without the signal's wake-up, a pause looks at the stop request this often.
constexpr int kPauseSliceMs = 20;
// How long handled events stay recent enough for a call to handle pending events again.
constexpr std::int64_t kFreshEventsUs = 2000;

}  // namespace

ConsoleDesk::ConsoleDesk() : ConsoleDesk(Options{}) {}
ConsoleDesk::ConsoleDesk(Options options)
    : options_(options),
      printer_(*this),
      unitOutput_(std::make_unique<UnitOutput>(fileno(options_.out))) {
  if (options_.listener != nullptr) addListener(*options_.listener);
  addListener(printer_);
}
ConsoleDesk::~ConsoleDesk() = default;

void ConsoleDesk::installSignalHandlers() { quit_signal::install(); }

void ConsoleDesk::requestQuit() {
  quit_signal::requested.store(true);
  qt_wake_current_wait();
}


void ConsoleDesk::requestStop() {
  {
    const std::lock_guard lock(stopMutex_);
    stop_.store(true);
  }
  stopped_.notify_all();
}

void ConsoleDesk::setPortNamer(std::function<std::optional<PortName>(int)> namer) {
  portNamer_ = std::move(namer);
}

std::string ConsoleDesk::portName(int com, const std::string& mention) const {
  const auto name = portNamer_ ? portNamer_(com) : std::nullopt;
  if (!name) return mention;
  const bool by_path = !name->given.empty() && name->given.rfind("COM", 0) != 0 &&
                       name->given.rfind("com", 0) != 0;
  return by_path ? name->given : mention + " (" + name->device + ")";
}

std::string ConsoleDesk::printed(const ShownText& text) const {
  std::string shown;
  for (const auto& piece : text.pieces()) {
    switch (piece.kind) {
      case ShownText::Piece::Kind::Text:
        shown += piece.text;
        break;
      case ShownText::Piece::Kind::Port:
        shown += portNamer_ ? portName(piece.com, piece.mention) : piece.text;
        break;
      case ShownText::Piece::Kind::MenuHint:
        break;  // this program has no menus to point at
    }
  }
  return shown;
}

std::string lines_text(const std::string& prefix, const std::string& text) {
  std::string line = prefix;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      line.push_back('\n');
      line += std::string(prefix.size(), ' ');
    } else {
      line.push_back(c);
    }
  }
  return line;
}

void print_lines(std::FILE* to, const std::string& prefix, const std::string& text) {
  std::fprintf(to, "%s\n", lines_text(prefix, text).c_str());
  std::fflush(to);
}

void ConsoleDesk::say(const std::string& text) {
  if (options_.say) return options_.say(text);
  std::fprintf(options_.err, "%s\n", text.c_str());
  std::fflush(options_.err);
}

bool ConsoleDesk::waitsForEnter() const {
  return !options_.assumeYes && run::is_terminal(stdin);
}

void ConsoleDesk::print(const RunEvent& event) {
  const bool quiet = options_.quiet;
  std::visit(
      Overloaded{
          [&](const event::MessageShown& e) {
            // A script's own note is no error: quiet shows it only when it waits for Enter.
            if (e.fromScript && quiet && !waitsForEnter()) return;
            say(lines_text("message: ", printed(e.text)));
          },
          [&](const event::StatusShown& e) {
            if (!quiet) say(lines_text("status: ", printed(e.text)));
          },
          [&](const event::UploadStarted& e) {
            if (quiet) return;
            char sum[16];
            std::snprintf(sum, sizeof sum, "%X", static_cast<unsigned>(e.facts.checksum));
            say("upload: " + e.facts.path + ", " + std::to_string(e.facts.size) + " bytes, sum " +
                sum + ", load address " + e.facts.loadAddress);
          },
          [&](const event::UploadFinished& e) {
            if (quiet) return;
            const std::string figures = std::to_string(e.blocksSent) + " of " +
                                        std::to_string(e.blocks) +
                                        " blocks handed to the port";
            say(e.blocksSent == e.blocks ? "upload: all " + figures
                                         : "upload: stopped after " + figures);
          },
          [](const auto&) {},
      },
      event);
}

void ConsoleDesk::showOperatorMessage(const std::string& text) {
  EventDesk::showOperatorMessage(text);
  if (!waitsForEnter()) return;
  std::fprintf(options_.err, "Press Enter to go on.\n");
  std::fflush(options_.err);
  for (int c = std::getchar(); c != '\n' && c != EOF && !quitRequested(); c = std::getchar()) {
  }
}

void ConsoleDesk::setComposedStatus(const ShownText& text) {
  const std::string whole = text.whole();
  if (whole.find_first_not_of(' ') == std::string::npos) return;  // the blank "busy" text
  EventDesk::setComposedStatus(text);
}

void ConsoleDesk::showProgress(const ProgressFacts& facts) {
  uploading_ = true;
  EventDesk::showProgress(facts);
}

void ConsoleDesk::hideProgress() {
  // An upload cut short by a stop request is still what the run was doing when it stopped.
  uploading_ = blocksSent() < blocksTotal() && quitRequested();
  EventDesk::hideProgress();
}

std::string ConsoleDesk::uploadActivity() const {
  if (!uploading_) return {};
  return "during the upload of " + uploadPath() + ": " + std::to_string(blocksSent()) + " of " +
         std::to_string(blocksTotal()) + " blocks had gone out";
}

void ConsoleDesk::processMessages() {
  // There are no windows to keep alive: events handled up to 2 ms ago are recent enough, and a
  // transfer that hands over blocks back to back polls its port once per wait, not per block.
  // What was posted to the thread (an owner's call) is delivered every time.
  qt_process_events_unless_fresh(kFreshEventsUs);
}

void ConsoleDesk::sleepMs(int ms) {
  if (options_.ownThread) {
    // A unit of several or of a station: its owner's requestStop wakes the pause (the owner
    // hears the signals).
    std::unique_lock lock(stopMutex_);
    stopped_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                      [this] { return quitRequested(); });
    return;
  }
  // A pause ends early when the run is told to stop: the signal wakes it.
  const std::int64_t deadline = steady_now_ms() + ms;
  for (std::int64_t left = ms; left > 0 && !quitRequested(); left = deadline - steady_now_ms()) {
    if (quit_signal::wait(left)) continue;
    QThread::msleep(static_cast<unsigned long>(std::min<std::int64_t>(left, kPauseSliceMs)));
  }
}

std::int64_t ConsoleDesk::nowMs() const {
  return steady_now_ms();
}

bool ConsoleDesk::quitRequested() const {
  // A loader in a thread of its own hears only its owner: the owner takes the signals and
  // stops each of its units, so a unit never ends before its owner knows it is stopping.
  if (options_.ownThread) return stop_.load();
  return quit_signal::requested.load() || stop_.load();
}

void ConsoleDesk::waitForPort(ComPort& port, std::int64_t deadlineMs) {
  if (!quitRequested()) qt_wait_for_port(port, deadlineMs);
}

void ConsoleDesk::showUnitOutput(std::string_view bytes) {
  unitOutput_->write(bytes);
}

void ConsoleDesk::finishUnitOutput() {
  std::fputs(loss_report(unitOutput_->finish(UnitOutput::kFinishGrace)).c_str(), options_.err);
  std::fflush(options_.err);
}

}  // namespace romwell

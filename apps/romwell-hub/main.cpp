// romwell-hub: the factory's record database and its API (src/hub).
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <string>

#include "hub/hub_service.h"

// Turns the command line into one action: informational requests print to standard output and
// return 0, a bad command line returns 2, and only Run goes on to run_hub, whose result becomes
// the exit status.
int main(int argc, char** argv) {
  using namespace romwell::hub;
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("romwell-hub");
  HubOptions options;
  std::string error;
  const auto print = [](const std::string& text, std::FILE* to) {
    std::fwrite(text.data(), 1, text.size(), to);
  };
  // QCoreApplication::arguments() needs the application object, so app is constructed before this
  // call.
  switch (parse_hub_options(QCoreApplication::arguments(), options, error)) {
    case HubParse::Help:
      print(hub_usage(), stdout);
      return 0;
    case HubParse::Version:
      print(hub_version(), stdout);
      return 0;
    case HubParse::CompletionTable:
      print(hub_completion_table(), stdout);
      return 0;
    case HubParse::Bad:
      print("romwell-hub: " + error + "\nTry 'romwell-hub --help'.\n", stderr);
      return 2;
    case HubParse::HashToken: {
      QFile in;
      if (!in.open(stdin, QIODevice::ReadOnly)) return 1;
      QByteArray line;
      // At most 65536 bytes of standard input reach hash_token; anything longer is cut there, and
      // empty input arrives as an empty array.
      if (!hash_token(options.hashTokenName, in.read(64 * 1024), line, error)) {
        print("romwell-hub: " + error + "\n", stderr);
        return 2;
      }
      print(line.toStdString(), stdout);
      return 0;
    }
    case HubParse::Run:
      break;
  }
  return run_hub(options);
}

// StationWindow: romwell-station's main window, the production station on the desktop.
//
// The operator chooses the script, the settings file, the shift's record and the ports (the
// serial ports this machine has, plus ports typed in: a device path, COM n or a network port
// rfc2217://host:port), then Start. Each port gets a tile (PortTile) that follows its loop;
// the counts of the shift and a log of the finished units are beside them. Stop ends the
// station at once (a unit in its load is recorded as interrupted). The window drives the same
// engine as romwell-run --station (station/station.h) and writes the same record; it remembers
// its last choices.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "link/com_names.h"
#include "spool/hub_config.h"
#include "station/station.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSettings;

namespace romwell::run {
class RunRecord;
}

namespace romwell::spool {
class HubLink;
struct Notice;
}

namespace romwell::station {

class PortTile;

// What the operator chose, as the window remembers it.
struct StationChoices {
  QString script;
  QString settings;  // empty: LoaderDefault.ini in the working folder, if there is one
  QString record;    // empty: no record
  QStringList ports;       // the ports to run, as given
  QStringList typedPorts;  // ports typed in (kept in the list between shifts)
  bool strict = false;     // every warning of the script's check is an error
  // The unit's identity: the command sent at its prompt (as in scripts, ^M a carriage
  // return) and the pattern whose first group is the identity; both empty: not asked.
  QString idCommand;
  QString idPattern;
  // romwell-hub, where the record's lines also go (empty: nowhere), and the file of the
  // station's token (empty: ROMWELL_HUB_TOKEN). The token itself is never remembered.
  QString hub;
  QString hubTokenFile;
};

class StationWindow : public QMainWindow, public StationListener {
  Q_OBJECT

 public:
  static constexpr char kTitle[] = "Romwell Station";

  // `comMap`: what each COM number names, read where the program starts.
  explicit StationWindow(ComMap comMap, QWidget* parent = nullptr);
  ~StationWindow() override;

  void setChoices(const StationChoices& choices);
  StationChoices choices() const;
  // The choices of the last Start, from the user's settings (an INI file of the user's
  // configuration folder); saved at every Start. That file is only read and written when it is
  // a regular file (through a link too) or not there yet: anything else (a FIFO, a device, a
  // folder) is left untouched, and why is said once, on the status bar and standard error.
  void restoreChoices();
  void saveChoices() const;

  // The hub's spool folder and bound (--hub-spool, --hub-spool-max); else the defaults.
  void setHubSpool(const QString& folder, std::int64_t maxBytes);
  // The file of the only certificate authorities an https:// hub is checked against (--hub-ca;
  // empty: the system's). Read at each Start that names a hub.
  void setHubCa(const QString& file) { hubCa_ = file; }
  // The program ends: the hub's sender has a short moment to send what is left (said on
  // standard error), then stops. Nothing without a hub.
  void finishHub();
  // What the status bar says of the hub (empty: no hub, or nothing said yet).
  QString hubText() const;

  // Start: checks the choices and the script, then runs the station. False when it did not
  // start; the reason was shown (showError).
  bool start();
  // Stop: ends the station at once; StationEnded follows.
  void stop();
  bool running() const { return station_ != nullptr && !ended_; }
  // Ends the station without asking (a signal to end the program): the window closes once
  // every unit's load is recorded.
  void stopAndClose();
  // The last station's result: 0 when every unit passed (or none was loaded, or none ran),
  // 1 when any failed.
  int lastResult() const { return lastResult_; }

  // Tiles for these ports (start() makes them from the station; tests may call it alone).
  void showPorts(const std::vector<PortStatus>& ports);
  int tileCount() const { return static_cast<int>(tiles_.size()); }
  PortTile* tile(int port) const;
  QString totalsText() const;
  QStringList logLines() const;

  void onStationEvent(const StationEvent& event) override;

  // Where an error is shown: a message box unless a test replaces it.
  std::function<void(const QString&)> showError;
  // Asked before a close stops units in their load: a question box unless a test replaces it.
  std::function<bool()> confirmStop;

 signals:
  // The station has ended with `exit` (0: every unit passed, 1: some failed).
  void stationEnded(int exit);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildSetup(QWidget* parent);
  void fillPortList(const QStringList& checked, const QStringList& typed);
  void addTypedPort();
  void setSetupEnabled(bool enabled);
  void showCounts(const Counts& counts);
  void stationOver(const StationSummary& summary);
  // Says once, on the status bar and standard error, why the choices are not remembered.
  void sayChoicesFileProblem(const QString& path, const QString& reason) const;
  // The user's file of choices, when it can be used; else null, and why is said (once).
  std::unique_ptr<QSettings> choicesFile() const;

  // The hub's link for the record's lines; made at a Start that names a hub, kept while the
  // next Start names the same. Before the record: the record's stream ends first.
  bool useHub(const StationChoices& choices);
  void showHubNotice(const spool::Notice& notice);

  ComMap comMap_;
  QString hubSpool_;
  QString hubCa_;
  std::int64_t hubSpoolMax_ = spool::kDefaultSpoolMiB << 20;
  std::unique_ptr<spool::HubLink> hub_;
  std::unique_ptr<run::RunRecord> record_;
  std::unique_ptr<Station> station_;
  bool ended_ = false;
  int lastResult_ = 0;
  bool closeWhenEnded_ = false;
  // While the station starts: what it says, shown with its refusal when it cannot start.
  bool starting_ = false;
  QStringList startWords_;
  std::vector<PortTile*> tiles_;
  std::vector<PortStateChanged> states_;

  QLineEdit* script_ = nullptr;
  QLineEdit* settings_ = nullptr;
  QLineEdit* record_path_ = nullptr;
  QCheckBox* strict_ = nullptr;
  QLineEdit* idCommand_ = nullptr;
  QLineEdit* idPattern_ = nullptr;
  QLineEdit* hubUrl_ = nullptr;
  QLineEdit* hubTokenFile_ = nullptr;
  QLabel* hubState_ = nullptr;
  QListWidget* portList_ = nullptr;
  QLineEdit* typedPort_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* totals_ = nullptr;
  QListWidget* log_ = nullptr;
  QWidget* setup_ = nullptr;
  QLabel* running_ = nullptr;
  QWidget* tileArea_ = nullptr;
  QGridLayout* tileGrid_ = nullptr;
  mutable bool choicesFileSaid_ = false;
};

}  // namespace romwell::station

#include "station_window/station_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "console/local_names.h"
#include "console/port_target.h"
#include "console/serial_devices.h"
#include "core/text_rules.h"
#include "runner/run_record.h"
#include "runner/run_session.h"
#include "runner/run_units.h"
#include "script/script_check.h"
#include "spool/hub_link.h"
#include "station/station_console.h"
#include "runner/unit_identity.h"
#include "station_window/port_tile.h"
#include "station_settings.h"

namespace romwell::station {

namespace {

// The finished units the log keeps, newest first.
constexpr int kLogLines = 500;
constexpr int kLogPixels = 17;
// Character height in pixels of the shift's counts.
constexpr int kTotalsPixels = 22;

// A name as the file calls take it: its very bytes (console/local_names.h).
std::string local(const QString& text) {
  return name_to_bytes(text);
}

// A name as the settings keep it: text when it is UTF-8, else its bytes (text would lose them).
QVariant stored_name(const QString& name) {
  const std::string bytes = name_to_bytes(name);
  if (is_utf8(bytes)) return name;
  return QByteArray::fromStdString(bytes);
}

QString restored_name(const QVariant& value) {
  if (value.typeId() == QMetaType::QByteArray) {
    return name_from_bytes(value.toByteArray().toStdString());
  }
  return value.toString();
}

// A file's name as it is remembered: absolute, so that the next start finds the same file
// whatever folder it starts in; empty stays empty.
QString remembered_path(const QString& name) {
  if (name.isEmpty()) return name;
  return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(name).absoluteFilePath()));
}

// What the field for another port suggests: the local names of this system first.
#ifdef _WIN32
constexpr char kTypedPortHint[] = "another port: COM5, rfc2217://host:port or tcp://host:port";
#else
constexpr char kTypedPortHint[] =
    "another port: COM5, /dev/ttyUSB4, rfc2217://host:port or tcp://host:port";
#endif

// The item data that holds a listed port's name (its text may say more: Windows' friendly name).
constexpr int kPortNameRole = Qt::UserRole + 1;

// What the port list shows for a port: its name, or on Windows the name Windows gives it
// ("USB Serial Port (COM5)"), which holds its COM name.
QString port_label(const QString& name, const QString& description) {
  if (description.isEmpty() || !description.contains(name, Qt::CaseInsensitive)) return name;
  return description;
}

QVariantList stored_names(const QStringList& names) {
  QVariantList stored;
  for (const QString& name : names) stored << stored_name(name);
  return stored;
}

QStringList restored_names(const QVariant& value) {
  QStringList names;
  for (const QVariant& name : value.toList()) names << restored_name(name);
  return names;
}

QPushButton* browse_button(QWidget* parent) {
  auto* button = new QPushButton(QObject::tr("Browse..."), parent);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

StationWindow::StationWindow(ComMap comMap, QWidget* parent)
    : QMainWindow(parent), comMap_(std::move(comMap)) {
  setObjectName(QStringLiteral("StationWindow"));
  setWindowTitle(QString::fromLatin1(kTitle));
  showError = [this](const QString& text) {
    QMessageBox::warning(this, QString::fromLatin1(kTitle), text);
  };
  confirmStop = [this] {
    return QMessageBox::question(
               this, QString::fromLatin1(kTitle),
               tr("Units are being loaded. Stop the station and quit? Their loads are recorded "
                  "as interrupted.")) == QMessageBox::Yes;
  };

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  setup_ = new QWidget(central);
  buildSetup(setup_);
  column->addWidget(setup_);
  // While the station runs its choices give way to the tiles: one line says what runs.
  running_ = new QLabel(central);
  running_->setObjectName(QStringLiteral("runningChoices"));
  running_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  running_->hide();
  column->addWidget(running_);

  auto* controls = new QHBoxLayout;
  start_ = new QPushButton(tr("Start"), central);
  stop_ = new QPushButton(tr("Stop"), central);
  QFont big = start_->font();
  big.setPixelSize(18);
  big.setBold(true);
  for (QPushButton* button : {start_, stop_}) {
    button->setFont(big);
    button->setMinimumSize(120, 40);
  }
  stop_->setEnabled(false);
  totals_ = new QLabel(central);
  QFont totalsFont = totals_->font();
  totalsFont.setPixelSize(kTotalsPixels);
  totalsFont.setBold(true);
  totals_->setFont(totalsFont);
  controls->addWidget(start_);
  controls->addWidget(stop_);
  controls->addSpacing(24);
  controls->addWidget(totals_, 1);
  column->addLayout(controls);

  tileArea_ = new QWidget;
  tileGrid_ = new QGridLayout(tileArea_);
  tileGrid_->setSpacing(8);
  auto* scroll = new QScrollArea(central);
  scroll->setWidgetResizable(true);
  scroll->setWidget(tileArea_);
  column->addWidget(scroll, 1);

  log_ = new QListWidget(central);
  log_->setObjectName(QStringLiteral("log"));
  // Read from where the operator stands, as the tiles are: four lines of it.
  QFont logFont = log_->font();
  logFont.setPixelSize(kLogPixels);
  log_->setFont(logFont);
  log_->setMaximumHeight(4 * QFontMetrics(logFont).lineSpacing() + 12);
  column->addWidget(log_);
  setCentralWidget(central);

  connect(start_, &QPushButton::clicked, this, [this] { start(); });
  connect(stop_, &QPushButton::clicked, this, [this] { stop(); });
  showCounts(Counts{});
  hubState_ = new QLabel(this);
  hubState_->setObjectName(QStringLiteral("hubState"));
  hubState_->setVisible(false);
  statusBar()->addPermanentWidget(hubState_);
  statusBar()->showMessage(tr("Choose the script and the ports, then Start."));
  resize(1280, 800);
}

StationWindow::~StationWindow() {
  // The station's listeners must not outlive it: this window is one of them.
  if (station_) station_->removeListener(this);
}

void StationWindow::buildSetup(QWidget* parent) {
  auto* grid = new QGridLayout(parent);
  grid->setContentsMargins(0, 0, 0, 0);
  auto file_row = [&](int row, int column, const QString& label, QLineEdit*& edit,
                      const QString& placeholder, auto choose) {
    grid->addWidget(new QLabel(label, parent), row, column);
    edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    grid->addWidget(edit, row, column + 1);
    QPushButton* browse = browse_button(parent);
    grid->addWidget(browse, row, column + 2);
    QLineEdit* target = edit;
    connect(browse, &QPushButton::clicked, this, [target, choose] {
      const QString chosen = choose(target->text());
      if (!chosen.isEmpty()) target->setText(chosen);
    });
  };
  file_row(0, 0, tr("Script"), script_, tr("the loader script (.sld)"), [this](const QString& at) {
    return QFileDialog::getOpenFileName(this, tr("Script"), at,
                                        tr("Script files (*.sld);;All files (*)"));
  });
  file_row(0, 3, tr("Settings"), settings_, tr("LoaderDefault.ini in the working folder"),
           [this](const QString& at) {
             return QFileDialog::getOpenFileName(this, tr("Settings"), at,
                                                 tr("Settings files (*.ini);;All files (*)"));
           });
  file_row(1, 0, tr("Record"), record_path_, tr("no record of the shift"),
           [this](const QString& at) {
             return QFileDialog::getSaveFileName(this, tr("Record of the shift"), at,
                                                 tr("JSON Lines (*.jsonl);;All files (*)"));
           });
  strict_ = new QCheckBox(tr("Every warning of the script's check is an error"), parent);
  grid->addWidget(strict_, 1, 4, 1, 2);

  grid->addWidget(new QLabel(tr("Ports"), parent), 2, 0, Qt::AlignTop);
  portList_ = new QListWidget(parent);
  portList_->setObjectName(QStringLiteral("ports"));
  portList_->setFlow(QListView::LeftToRight);
  portList_->setWrapping(true);
  portList_->setResizeMode(QListView::Adjust);
  portList_->setSpacing(4);
  portList_->setMaximumHeight(72);
  grid->addWidget(portList_, 2, 1, 1, 5);
  auto* typed = new QHBoxLayout;
  typedPort_ = new QLineEdit(parent);
  typedPort_->setPlaceholderText(tr(kTypedPortHint));
  auto* add = new QPushButton(tr("Add"), parent);
  auto* refresh = new QPushButton(tr("Look for ports again"), parent);
  typed->addWidget(typedPort_, 1);
  typed->addWidget(add);
  typed->addWidget(refresh);
  grid->addLayout(typed, 3, 1, 1, 5);
  // Which unit got which image: the unit's serial number, asked at its prompt.
  grid->addWidget(new QLabel(tr("Identity"), parent), 4, 0);
  idCommand_ = new QLineEdit(parent);
  idCommand_->setObjectName(QStringLiteral("idCommand"));
  idCommand_->setPlaceholderText(tr("the unit's command, as in scripts: SN^M (empty: not asked)"));
  grid->addWidget(idCommand_, 4, 1, 1, 2);
  grid->addWidget(new QLabel(tr("Pattern"), parent), 4, 3);
  idPattern_ = new QLineEdit(parent);
  idPattern_->setObjectName(QStringLiteral("idPattern"));
  idPattern_->setPlaceholderText(tr("its answer, the identity in a group: Serial: (\\S+)"));
  grid->addWidget(idPattern_, 4, 4, 1, 2);
  // The factory's collector of every station's record.
  grid->addWidget(new QLabel(tr("Hub"), parent), 5, 0);
  hubUrl_ = new QLineEdit(parent);
  hubUrl_->setObjectName(QStringLiteral("hub"));
  hubUrl_->setPlaceholderText(tr("romwell-hub's address, http://host:port (empty: no hub)"));
  grid->addWidget(hubUrl_, 5, 1, 1, 2);
  file_row(5, 3, tr("Token file"), hubTokenFile_, tr("the station's hub token (else ROMWELL_HUB_TOKEN)"),
           [this](const QString& at) {
             return QFileDialog::getOpenFileName(this, tr("The station's hub token"), at);
           });
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(4, 1);
  connect(add, &QPushButton::clicked, this, [this] { addTypedPort(); });
  connect(typedPort_, &QLineEdit::returnPressed, this, [this] { addTypedPort(); });
  connect(refresh, &QPushButton::clicked, this, [this] {
    const StationChoices now = choices();
    fillPortList(now.ports, now.typedPorts);
  });
  fillPortList({}, {});
}

void StationWindow::fillPortList(const QStringList& checked, const QStringList& typed) {
  portList_->clear();
  QStringList names;
  QMap<QString, QString> descriptions;
  for (const run::SerialDevice& device : run::serial_devices()) {
    const QString name = QString::fromStdString(device.name);
    names << name;
    descriptions.insert(name, QString::fromStdString(device.description));
  }
  for (const QString& name : typed) {
    if (!names.contains(name)) names << name;
  }
  // A port chosen last time that is not there now is still offered (its adapter may be
  // plugged in later: the station waits for it).
  for (const QString& name : checked) {
    if (!names.contains(name)) names << name;
  }
  for (const QString& name : names) {
    auto* item = new QListWidgetItem(port_label(name, descriptions.value(name)), portList_);
    item->setData(kPortNameRole, name);
    item->setToolTip(name);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(checked.contains(name) ? Qt::Checked : Qt::Unchecked);
    item->setData(Qt::UserRole, typed.contains(name));
  }
}

void StationWindow::addTypedPort() {
  const QString name = typedPort_->text().trimmed();
  if (name.isEmpty()) return;
  std::string error;
  // The name is resolved before it enters the list; when that fails the text stays in the field to
  // be corrected.
  if (!run::resolve_port(local(name), comMap_, error)) {
    showError(tr("%1 is no port: %2").arg(name, QString::fromStdString(error)));
    return;
  }
  StationChoices now = choices();
  if (!now.typedPorts.contains(name)) now.typedPorts << name;
  // A newly added port is ticked as well, and typing a name that is already listed just ticks it.
  if (!now.ports.contains(name)) now.ports << name;
  fillPortList(now.ports, now.typedPorts);
  typedPort_->clear();
}

void StationWindow::setChoices(const StationChoices& c) {
  script_->setText(c.script);
  settings_->setText(c.settings);
  record_path_->setText(c.record);
  strict_->setChecked(c.strict);
  idCommand_->setText(c.idCommand);
  idPattern_->setText(c.idPattern);
  hubUrl_->setText(c.hub);
  hubTokenFile_->setText(c.hubTokenFile);
  fillPortList(c.ports, c.typedPorts);
}

StationChoices StationWindow::choices() const {
  StationChoices c;
  c.script = script_->text().trimmed();
  c.settings = settings_->text().trimmed();
  c.record = record_path_->text().trimmed();
  c.strict = strict_->isChecked();
  c.idCommand = idCommand_->text();
  c.idPattern = idPattern_->text();
  c.hub = hubUrl_->text().trimmed();
  c.hubTokenFile = hubTokenFile_->text().trimmed();
  for (int i = 0; i < portList_->count(); ++i) {
    const QListWidgetItem* item = portList_->item(i);
    const QString name = item->data(kPortNameRole).toString();
    if (item->checkState() == Qt::Checked) c.ports << name;
    if (item->data(Qt::UserRole).toBool()) c.typedPorts << name;
  }
  return c;
}

void StationWindow::sayChoicesFileProblem(const QString& path, const QString& reason) const {
  if (choicesFileSaid_) return;
  choicesFileSaid_ = true;
  const QString text = tr("The window's settings file %1 cannot be used: %2. The choices are "
                          "not remembered.")
                           .arg(path, reason);
  statusBar()->showMessage(text);
  std::fprintf(stderr, "romwell-station: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

std::unique_ptr<QSettings> StationWindow::choicesFile() const {
  QString path;
  QString refusal;
  auto settings = user_settings(path, refusal);
  if (!settings) sayChoicesFileProblem(path, refusal);
  return settings;
}

void StationWindow::restoreChoices() {
  const auto settings = choicesFile();
  if (!settings) return;
  QSettings& s = *settings;
  StationChoices c;
  c.script = restored_name(s.value("script"));
  c.settings = restored_name(s.value("settings"));
  c.record = restored_name(s.value("record"));
  c.ports = restored_names(s.value("ports"));
  c.typedPorts = restored_names(s.value("typedPorts"));
  c.strict = s.value("strict", false).toBool();
  c.idCommand = s.value("idCommand").toString();
  c.idPattern = s.value("idPattern").toString();
  c.hub = s.value("hub").toString();
  c.hubTokenFile = restored_name(s.value("hubTokenFile"));
  setChoices(c);
  if (const QByteArray geometry = s.value("geometry").toByteArray(); !geometry.isEmpty()) {
    restoreGeometry(geometry);
  }
}

void StationWindow::saveChoices() const {
  // Looked at again: the file may have been replaced since the window started.
  const auto settings = choicesFile();
  if (!settings) return;
  QSettings& s = *settings;
  const StationChoices c = choices();
  s.setValue("script", stored_name(remembered_path(c.script)));
  s.setValue("settings", stored_name(remembered_path(c.settings)));
  s.setValue("record", stored_name(remembered_path(c.record)));
  s.setValue("ports", stored_names(c.ports));
  s.setValue("typedPorts", stored_names(c.typedPorts));
  s.setValue("strict", c.strict);
  s.setValue("idCommand", c.idCommand);
  s.setValue("idPattern", c.idPattern);
  s.setValue("hub", c.hub);
  s.setValue("hubTokenFile", stored_name(c.hubTokenFile));
  s.setValue("geometry", saveGeometry());
  s.sync();
  if (s.status() != QSettings::NoError) {
    sayChoicesFileProblem(s.fileName(), tr("it cannot be written"));
  }
}

bool StationWindow::start() {
  if (running()) return false;
  const StationChoices c = choices();
  if (c.script.isEmpty()) {
    showError(tr("Choose the script the station runs on every unit."));
    return false;
  }
  if (c.ports.isEmpty()) {
    showError(tr("Choose at least one port."));
    return false;
  }
  std::vector<run::PortTarget> targets;
  for (const QString& name : c.ports) {
    std::string error;
    const auto target = run::resolve_port(local(name), comMap_, error);
    if (!target) {
      showError(tr("%1 is no port: %2").arg(name, QString::fromStdString(error)));
      return false;
    }
    for (const auto& other : targets) {
      if (run::same_port(other, *target)) {
        showError(tr("%1 and %2 are the same port: one unit, one loader.")
                      .arg(QString::fromStdString(other.given), name));
        return false;
      }
    }
    targets.push_back(*target);
  }

  StationConfig config;
  config.job.script = local(c.script);
  config.job.strict = c.strict;
  if (!c.settings.isEmpty()) config.settingsFile = local(c.settings);
  if (!c.record.isEmpty()) config.record = local(c.record);
  if (c.idCommand.isEmpty() != c.idPattern.isEmpty()) {
    showError(tr("The unit's identity needs both its command and its pattern (or neither)."));
    return false;
  }
  if (!c.idCommand.isEmpty()) {
    const std::string why = run::identity_pattern_error(c.idPattern);
    if (!why.empty()) {
      showError(tr("The identity's pattern cannot be used: %1").arg(QString::fromStdString(why)));
      return false;
    }
    config.job.identity = run::IdentityQuery{c.idCommand.toStdString(), c.idPattern.toStdString()};
  }

  // The script's check, said here in words the operator reads; the station checks it again
  // as it starts.
  run::SharedSettings shared;
  QStringList settingsWords;
  run::Voice collect;
  collect.line = collect.error = collect.usage = [&settingsWords](const std::string& text) {
    settingsWords << QString::fromStdString(text);
  };
  if (shared.read(config.settingsFile, false, collect)) {
    QString text = tr("The settings file %1 cannot be read.")
                       .arg(c.settings.isEmpty() ? QStringLiteral("LoaderDefault.ini") : c.settings);
    if (!settingsWords.isEmpty()) text += "\n\n" + settingsWords.join("\n");
    showError(text);
    return false;
  }
  const CheckReport report = check_script({config.job.script, shared.name(), shared.primaryPrompt(),
                                           shared.secondaryPrompt(), true, config.job.strict});
  if (report.hasError()) {
    QStringList lines;
    for (const CheckFinding& finding : report.findings) {
      lines << QString::fromStdString(format_finding(finding));
    }
    showError(tr("The script did not pass its check:\n\n%1").arg(lines.join("\n")));
    return false;
  }
  config.ports = targets;
  if (station_) station_->removeListener(this);
  station_.reset();
  // The last shift's record ends its stream before the hub it went to may be replaced.
  record_.reset();
  if (!useHub(c)) return false;
  record_ = std::make_unique<run::RunRecord>();
  if (hub_) record_->setSpool(&hub_->spool());
  station_ = std::make_unique<Station>(config, comMap_, *record_);
  station_->addListener(this);
  ended_ = false;
  saveChoices();
  showPorts(station_->ports());
  startWords_.clear();
  starting_ = true;
  const auto status = station_->start();
  starting_ = false;
  if (status) {
    station_->removeListener(this);
    station_.reset();
    QString text = *status == run::kExitFailed
                       ? tr("The station could not start: the script failed its check.")
                       : tr("The station could not start: the settings or the record could not "
                            "be used.");
    if (!startWords_.isEmpty()) text += "\n\n" + startWords_.join("\n");
    showError(text);
    return false;
  }
  log_->clear();
  setSetupEnabled(false);
  statusBar()->showMessage(tr("The station runs: plug in the units."));
  return true;
}

void StationWindow::setHubSpool(const QString& folder, std::int64_t maxBytes) {
  hubSpool_ = folder;
  hubSpoolMax_ = maxBytes;
}

bool StationWindow::useHub(const StationChoices& c) {
  if (c.hub.isEmpty()) {
    finishHub();
    return true;
  }
  std::string error;
  spool::HubConfig config;
  const auto url = spool::parse_hub_url(c.hub, error);
  const auto token =
      url ? spool::read_hub_token(
                c.hubTokenFile.isEmpty() ? std::nullopt : std::optional(c.hubTokenFile), error)
          : std::nullopt;
  if (!url || !token) {
    showError(tr("The hub cannot be used: %1").arg(QString::fromStdString(error)));
    return false;
  }
  config.url = *url;
  config.token = *token;
  if (!hubCa_.isEmpty()) {
    std::optional<QList<QSslCertificate>> certificates;
    if (url->scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0) {
      error = "--hub-ca goes with an https:// hub";
    } else {
      certificates = spool::read_hub_ca(hubCa_, error);
    }
    if (!certificates) {
      showError(tr("The hub cannot be used: %1").arg(QString::fromStdString(error)));
      return false;
    }
    config.caCertificates = *certificates;
  }
  config.spoolFolder = hubSpool_.isEmpty() ? spool::default_spool_folder() : hubSpool_;
  config.spoolMaxBytes = hubSpoolMax_;
  if (hub_ && hub_->config().url == config.url && hub_->config().token == config.token) return true;
  finishHub();
  auto hub = std::make_unique<spool::HubLink>(config);
  if (!hub->open(error)) {
    showError(tr("The hub cannot be used: %1").arg(QString::fromStdString(error)));
    return false;
  }
  hub->onNotice = [this](const spool::Notice& notice) { showHubNotice(notice); };
  hub_ = std::move(hub);
  hubState_->setText(tr("Hub: %1").arg(c.hub));
  hubState_->setToolTip(QString());
  hubState_->setStyleSheet(QString());
  hubState_->setVisible(true);
  return true;
}

void StationWindow::showHubNotice(const spool::Notice& notice) {
  // "hub: ..." as a sentence of the window's: "Hub: ...".
  QString text = QString::fromStdString(notice.text);
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  hubState_->setText(text);
  hubState_->setToolTip(text);
  hubState_->setStyleSheet(notice.loud() ? QStringLiteral("color: #b00000; font-weight: bold")
                                         : QString());
  hubState_->setVisible(true);
  log_->insertItem(0, text);
  while (log_->count() > kLogLines) delete log_->takeItem(log_->count() - 1);
  std::fprintf(stderr, "romwell-station: %s\n", notice.text.c_str());
  std::fflush(stderr);
}

void StationWindow::finishHub() {
  if (!hub_) return;
  // The record that writes to it is over (its stream ends with it).
  if (!running()) record_.reset();
  // Said on standard error only: the window may be gone.
  hub_->onNotice = [](const spool::Notice& notice) {
    std::fprintf(stderr, "romwell-station: %s\n", notice.text.c_str());
    std::fflush(stderr);
  };
  hub_->finish();
  hub_.reset();
  hubState_->setVisible(false);
}

QString StationWindow::hubText() const {
  return hubState_->isVisible() ? hubState_->text() : QString();
}

// Only asks the station to end; running() stays true until StationEnded arrives. The button is
// disabled at once to show that the request was taken.
void StationWindow::stop() {
  if (!running()) return;
  stop_->setEnabled(false);
  statusBar()->showMessage(tr("Stopping..."));
  station_->stop();
}

void StationWindow::setSetupEnabled(bool enabled) {
  setup_->setEnabled(enabled);
  setup_->setVisible(enabled);
  if (!enabled) {
    const StationChoices c = choices();
    auto name = [](const QString& path) { return QFileInfo(path).fileName(); };
    // The three names go in through one arg() call, which replaces them in a single pass, so a
    // "%1" within a file name is left as it is.
    running_->setText(
        tr("Script %1    Settings %2    Record %3    %n port(s)", nullptr, c.ports.size())
            .arg(name(c.script),
                 c.settings.isEmpty() ? QStringLiteral("LoaderDefault.ini") : name(c.settings),
                 c.record.isEmpty() ? tr("none") : c.record));
  }
  running_->setVisible(!enabled);
  start_->setEnabled(enabled);
  stop_->setEnabled(!enabled);
}

void StationWindow::showPorts(const std::vector<PortStatus>& ports) {
  for (PortTile* tile : tiles_) delete tile;
  tiles_.clear();
  states_.assign(ports.size(), PortStateChanged{});
  const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(ports.size()))));
  const int rows = (static_cast<int>(ports.size()) + columns - 1) / columns;
  // Every tile the same size, whatever its texts say.
  for (int c = 0; c < std::max(columns, tileGrid_->columnCount()); ++c) {
    tileGrid_->setColumnStretch(c, c < columns ? 1 : 0);
  }
  for (int r = 0; r < std::max(rows, tileGrid_->rowCount()); ++r) {
    tileGrid_->setRowStretch(r, r < rows ? 1 : 0);
  }
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const PortStatus& p = ports[i];
    auto* tile = new PortTile(QString::fromStdString(p.name), QString::fromStdString(p.device),
                              tileArea_);
    PortStateChanged state;
    state.port = static_cast<int>(i);
    state.name = p.name;
    state.device = p.device;
    state.state = p.state;
    state.reason = p.reason;
    state.verdict = p.verdict;
    tile->showState(state);
    states_[i] = state;
    tileGrid_->addWidget(tile, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    tiles_.push_back(tile);
  }
}

// Gives null for a number outside the tiles, which lets the event handlers skip such a port with
// one test.
PortTile* StationWindow::tile(int port) const {
  return port >= 0 && port < tileCount() ? tiles_[static_cast<std::size_t>(port)] : nullptr;
}

QString StationWindow::totalsText() const {
  return totals_->text();
}

QStringList StationWindow::logLines() const {
  QStringList lines;
  for (int i = 0; i < log_->count(); ++i) lines << log_->item(i)->text();
  return lines;
}

void StationWindow::showCounts(const Counts& counts) {
  QString text = tr("Passed %1    Failed %2    Loading %3")
                     .arg(counts.passed)
                     .arg(counts.failed)
                     .arg(counts.loading);
  if (counts.limit) text += tr("    of %1 units").arg(*counts.limit);
  totals_->setText(text);
}

void StationWindow::onStationEvent(const StationEvent& event) {
  std::visit(Overloaded{
                 [&](const PortStateChanged& e) {
                   if (e.port >= 0 && e.port < static_cast<int>(states_.size())) {
                     states_[static_cast<std::size_t>(e.port)] = e;
                   }
                   if (PortTile* t = tile(e.port)) t->showState(e);
                 },
                 [&](const UnitProgress& e) {
                   if (PortTile* t = tile(e.port)) t->showProgress(e);
                 },
                 [&](const UnitFinished& e) {
                   if (PortTile* t = tile(e.port)) t->showFinished(e);
                   if (e.port >= 0 && e.port < static_cast<int>(states_.size())) {
                     log_->insertItem(0, QString::fromStdString(finished_line(
                                             states_[static_cast<std::size_t>(e.port)], e)));
                     while (log_->count() > kLogLines) delete log_->takeItem(log_->count() - 1);
                   }
                 },
                 [&](const Counts& e) { showCounts(e); },
                 [&](const StationEnded& e) { stationOver(e.summary); },
                 [&](const LoadNotStarted& e) {
                   if (e.port >= 0 && e.port < static_cast<int>(states_.size())) {
                     log_->insertItem(0, QString::fromStdString(not_started_line(
                                             states_[static_cast<std::size_t>(e.port)], e)));
                     while (log_->count() > kLogLines) delete log_->takeItem(log_->count() - 1);
                   }
                 },
                 [](const UnitSaid&) {},
                 [&](const StationSaid& e) {
                   // What the station says as it starts goes with its refusal, if any; the
                   // rest (a record that could not be written) into the log.
                   // A sentence of its own in a window: its first letter a capital.
                   QString text = QString::fromStdString(e.text);
                   if (!text.isEmpty()) text[0] = text[0].toUpper();
                   if (starting_) {
                     startWords_ << text;
                     return;
                   }
                   log_->insertItem(0, text);
                   while (log_->count() > kLogLines) delete log_->takeItem(log_->count() - 1);
                 },
             },
             event);
}

void StationWindow::stationOver(const StationSummary& summary) {
  // Set first, so running() is false for whatever follows: a close() below is then accepted, and a
  // slot on stationEnded may start again. The station is not destroyed here, as this runs inside a
  // call from it; the next start() or the destructor does that.
  ended_ = true;
  // A record that could not be written counts as a failure even when the units passed.
  lastResult_ = summary.exit != 0 || (record_ && !record_->failure().empty()) ? 1 : 0;
  setSetupEnabled(true);
  QString text = tr("The station has ended: %1 passed, %2 failed in %3 minutes.")
                     .arg(summary.passed)
                     .arg(summary.failed)
                     .arg(QString::number(summary.seconds / 60, 'f', 1));
  if (record_ && !record_->failure().empty()) {
    text += " " + QString::fromStdString(record_->failure());
  }
  statusBar()->showMessage(text);
  emit stationEnded(summary.exit);
  if (closeWhenEnded_) close();
}

void StationWindow::stopAndClose() {
  if (!running()) {
    close();
    return;
  }
  // Set before stop(), so that the end is met with the flag in place and closeEvent does not ask
  // the operator.
  closeWhenEnded_ = true;
  stop();
}

// Accepts the close at once when no station runs, after saving the choices and the window's
// geometry. Otherwise it refuses this close, asks the station to stop, and leaves it to
// stationOver to call close() again. While that end is awaited, further close attempts are ignored
// without a second question.
void StationWindow::closeEvent(QCloseEvent* event) {
  if (!running()) {
    saveChoices();
    event->accept();
    return;
  }
  if (!closeWhenEnded_) {
    // The question is asked only while units are in their load; waiting ports have nothing to
    // interrupt.
    if (station_->counts().loading > 0 && !confirmStop()) {
      event->ignore();
      return;
    }
    closeWhenEnded_ = true;
    stop();
  }
  // The window closes once the station has ended (its units' processes gone).
  event->ignore();
}

}  // namespace romwell::station

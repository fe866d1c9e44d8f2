// The main window: its components, menus and the handlers of its own (terminal look, keys,
// buttons, closing). The desk operations are in romwell_form_desk.cpp.
#include "shell/romwell_form.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <cstdlib>
#include <vector>

#include "core/loader_state.h"
#include "core/com_port.h"
#include "port/qt_wait.h"
#include "shell/elided_label.h"
#include "shell/info_form.h"
#include "shell/message_box.h"
#include "shell/progress_form.h"
#include "shell/status_light.h"
#include "shell/terminal_view.h"
#include "shell/window_look.h"

namespace romwell {

namespace {

constexpr char kBackspaceKey = 8;
// Exit code when an unattended run is abandoned in the middle of a transfer.
constexpr int kExitAbandonedRun = 1;

struct TerminalColours {
  QColor text;
  QColor background;
};
// By colour code: default, black, red, green, blue, white.
const std::array<TerminalColours, 6> kTerminalColours{{
    {TerminalView::kDefaultTextColour, TerminalView::kDefaultBackgroundColour},
    {QColor(0, 0, 0), QColor(0, 0, 0)},
    {QColor(255, 0, 0), QColor(255, 0, 0)},
    {QColor(0, 128, 0), QColor(0, 128, 0)},
    {QColor(0, 0, 255), QColor(0, 0, 255)},
    {QColor(255, 255, 255), QColor(255, 255, 255)},
}};

QLabel* addLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QAction* addItem(QMenu* menu, const char* name, const char* text) {
  QAction* action = menu->addAction(QString::fromLatin1(text));
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

// A font as the font dialog lists it: under the name of its face in the font database, at its
// size in points. Given only a weight and no italic, the dialog picks the first face of that
// weight that the database does not call italic, which for DejaVu Sans Mono is "Oblique".
QFont fontAsListed(const QFont& font) {
  QFont listed = font;
  const QFontInfo shown(font);
  const QString family = shown.family();
  for (const QString& face : QFontDatabase::styles(family)) {
    const QFont candidate = QFontDatabase::font(family, face, shown.pointSize());
    if (candidate.style() == shown.style() && candidate.weight() == shown.weight()) {
      listed.setStyleName(face);
      break;
    }
  }
  listed.setPointSizeF(shown.pointSizeF());
  return listed;
}

QMenu* addSubmenu(QMenu* parent, const char* name, const char* text) {
  QMenu* menu = parent->addMenu(QString::fromLatin1(text));
  menu->setObjectName(QString::fromLatin1(name));
  menu->menuAction()->setObjectName(QString::fromLatin1(name));
  return menu;
}

}  // namespace

TRomwellForm::TRomwellForm(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      dialogRunner_([](QDialog& dialog) { return dialog.exec(); }),
      processEnder_([](int exitCode) { std::exit(exitCode); }) {
  addListener(*this);
  setObjectName(QStringLiteral("RomwellForm"));
  setWindowTitle(QString::fromLatin1(kDesignedCaption));
  buildComponents();
  buildMenus();
  // The window takes the size of the menu bar and the client area, and nothing else.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  setClientHeight(kClientHeight);  // as designed: 4 less than "Visible" gives

  linePoll_.setInterval(kLinePollMs);
  connect(&linePoll_, &QTimer::timeout, this, [this] { updateLineLights(); });
}

TRomwellForm::~TRomwellForm() {
  setPort(nullptr);
  if (busyCursor_) setBusyCursor(false);
}

void TRomwellForm::buildComponents() {
  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("ClientArea"));
  client_->setFixedWidth(kClientWidth);
  setCentralWidget(client_);

  Label1 = addLabel(client_, "Label1", "ROMWELL", 208, 8);
  Label1->setFont(fittingFont(kComicSans, kTitlePixelHeight, {{Label1->text(), 122}}));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setFixedSize(122, 20);
  setBlackText(*Label1);
  VersionLabel = addLabel(client_, "VersionLabel", "Version : ", 447, 10);

  PickButton = new QPushButton(QStringLiteral("Open script file to read and upload"), client_);
  PickButton->setObjectName(QStringLiteral("PickButton"));
  PickButton->setGeometry(40, 38, 176, 25);
  UploadButton = new QPushButton(QStringLiteral("Upload"), client_);
  UploadButton->setObjectName(QStringLiteral("UploadButton"));
  UploadButton->setGeometry(232, 38, 75, 25);
  UploadButton->hide();
  ComCheckBox = new QCheckBox(QStringLiteral("Use COM"), client_);
  ComCheckBox->setObjectName(QStringLiteral("ComCheckBox"));
  ComCheckBox->setGeometry(320, 40, 97, 17);
  ComCheckBox->hide();

  RS232GroupBox = new QGroupBox(QStringLiteral("RS-232"), client_);
  RS232GroupBox->setObjectName(QStringLiteral("RS232GroupBox"));
  RS232GroupBox->setGeometry(37, 72, 444, 42);
  // The caption sits on the frame line, so that the children placed inside keep clear of it.
  RS232GroupBox->setStyleSheet(QStringLiteral(
      "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 2px; }"));
  struct LightPlace {
    StatusLight** light;
    const char* name;
    int left;
    const char* labelName;
    const char* text;
    int labelLeft;
  };
  const LightPlace lights[] = {
      {&ApdStatusLight4, "ApdStatusLight4", 75, "Label5", "TXD", 86},
      {&ApdStatusLight3, "ApdStatusLight3", 128, "Label4", "RXD", 140},
      {&ApdStatusLight2, "ApdStatusLight2", 179, "Label3", "DCD", 191},
      {&ApdStatusLight1, "ApdStatusLight1", 236, "Label2", "CTS", 248},
  };
  for (const LightPlace& place : lights) {
    *place.light = new StatusLight(RS232GroupBox);
    (*place.light)->setObjectName(QString::fromLatin1(place.name));
    (*place.light)->move(place.left, 19);
    addLabel(RS232GroupBox, place.labelName, place.text, place.labelLeft, 18);
  }
  addLabel(RS232GroupBox, "Label6", "COM:", 320, 8);
  ComNumberLabel = addLabel(RS232GroupBox, "ComNumberLabel", "None", 352, 8);
  addLabel(RS232GroupBox, "Label7", "Baud:", 320, 24);
  ComBaudLabel = addLabel(RS232GroupBox, "ComBaudLabel", "38400", 353, 25);

  chooseFonts();

  AdTerminal1 = new TerminalView(client_);
  AdTerminal1->setObjectName(QStringLiteral("AdTerminal1"));
  AdTerminal1->setGeometry(16, 120, 497, 273);
  AdTerminal1->setKeyPressHandler([this](char& key) { AdTerminal1KeyPress(key); });
  AdTerminal1->setPortErrorHandler([this](const std::string& what) {
    if (!quitRequested_) showMessage(what);
  });
  setTabOrder(PickButton, AdTerminal1);

  InfoStatusBar = new QStatusBar(client_);
  InfoStatusBar->setObjectName(QStringLiteral("InfoStatusBar"));
  InfoStatusBar->setSizeGripEnabled(false);
  // Its own background: with the terminal cut off it lies over the terminal, whose colours
  // would show through and hide the text.
  InfoStatusBar->setAutoFillBackground(true);
  // A long outcome text ends in "..." and is whole in the tooltip: the window keeps its size.
  statusLabel_ = new ElidedLabel(QStringLiteral("Info"));
  statusLabel_->setObjectName(QStringLiteral("InfoStatusText"));
  InfoStatusBar->addWidget(statusLabel_, 1);
  // The line's state beside it, in a field of its own: a device that goes away after a run
  // never takes the run's outcome from the operator. Its text is short enough to be whole
  // beside the longest outcome; the reason is whole in its tooltip.
  connectionLabel_ = new QLabel;
  connectionLabel_->setObjectName(QStringLiteral("ConnectionStatusText"));
  connectionLabel_->setTextFormat(Qt::PlainText);
  connectionLabel_->hide();
  InfoStatusBar->addPermanentWidget(connectionLabel_);
}

void TRomwellForm::chooseFonts() {
  // Each text and its room: from its left edge to the next light or label of the RS-232 panel,
  // to the panel's edge, or to the window's edge.
  const std::vector<TextRoom> panel = {
      {QStringLiteral("Version : 1.01"), kClientWidth - 447},
      {QStringLiteral("TXD"), 128 - 86},
      {QStringLiteral("RXD"), 179 - 140},
      {QStringLiteral("DCD"), 236 - 191},
      {QStringLiteral("CTS"), 320 - 248},
      {QStringLiteral("COM:"), 352 - 320},
      {QStringLiteral("Baud:"), 353 - 320},
      {QStringLiteral("None"), 444 - 352},
      {QStringLiteral("115200"), 444 - 353},
  };
  const QFont panelFont = fittingFont(kSansSerif, kSmallPixelHeight, panel);
  client_->setFont(panelFont);
  // Set on each label: the group box's style sheet keeps its children from inheriting it.
  RS232GroupBox->setFont(panelFont);
  for (QLabel* label : client_->findChildren<QLabel*>()) {
    if (label == Label1) continue;
    label->setFont(panelFont);
    label->adjustSize();
  }
  PickButton->setFont(fittingFont(kSansSerif, kSmallPixelHeight,
                                  {{PickButton->text(), PickButton->width() - kButtonPadding}}));
}

void TRomwellForm::buildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("ControllerMainMenu"));
  // The menus' captions carry mnemonics (Alt+R, Alt+T): the letters are underlined where the
  // style shows it, and the captions read as designed. Exit is an item of the bar, not a menu,
  // so a mnemonic would quit the idle program in one key: it has none. The keyboard reaches it
  // through the bar, Alt alone (the style's menu bar navigation) or F10 putting the keyboard
  // on the bar at Exit, the arrows moving along it and Enter choosing.
  ExitMenu = bar->addAction(QStringLiteral("Exit"));
  ExitMenu->setObjectName(QStringLiteral("ExitMenu"));
  connect(ExitMenu, &QAction::triggered, this, [this] { ExitMenuClick(); });
  auto* toMenuBar = new QShortcut(QKeySequence(Qt::Key_F10), this);
  connect(toMenuBar, &QShortcut::activated, this, [this] { enterMenuBar(); });
  // Leaving the bar (Escape, or an item chosen) gives the keyboard back where it was.
  bar->installEventFilter(this);
  connect(bar, &QMenuBar::triggered, this, [this] { leaveMenuBar(); });

  ConfigMenu = bar->addMenu(QStringLiteral("&RS232 Config"));
  ConfigMenu->setObjectName(QStringLiteral("ConfigMenu"));
  ConfigMenu->menuAction()->setObjectName(QStringLiteral("ConfigMenu"));
  QMenu* comPort = addSubmenu(ConfigMenu, "COMPortMenu", "COM Port");
  NoneMenu = addItem(comPort, "NoneMenu", "None");
  COM1Menu = addItem(comPort, "COM1Menu", "COM1");
  COM2Menu = addItem(comPort, "COM2Menu", "COM2");
  comPort->addSeparator();
  SearchAllMenu = addItem(comPort, "SearchAllMenu", "Search");
  SearchAllMenu->setStatusTip(
      QStringLiteral("Look for prompt defined in INI file on COM 1 and COM 2"));
  QMenu* baud = addSubmenu(ConfigMenu, "Baud1", "Baud");
  const std::array<std::pair<int, const char*>, 6> rates{{{1200, "N12001"},
                                                          {2400, "N24001"},
                                                          {9600, "N96001"},
                                                          {19200, "N192001"},
                                                          {38400, "N384001"},
                                                          {57600, "N576001"}}};
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const QByteArray text = QByteArray::number(rates[i].first);
    baudMenus_[i] = {rates[i].first, addItem(baud, rates[i].second, text.constData())};
  }

  QMenu* terminal = bar->addMenu(QStringLiteral("&Terminal"));
  terminal->setObjectName(QStringLiteral("Terminal1"));
  terminal->menuAction()->setObjectName(QStringLiteral("Terminal1"));
  VisibleMenu = addItem(terminal, "VisibleMenu", "Visible");
  VisibleMenu->setCheckable(true);
  VisibleMenu->setChecked(true);
  // Qt has already moved the check mark when triggered() arrives.
  connect(VisibleMenu, &QAction::triggered, this,
          [this](bool checked) { setTerminalShown(checked); });

  struct ColourItem {
    const char* name;
    const char* text;
    int code;
  };
  const auto addColourMenu = [&](const char* menuName, const char* menuText, const char* prefix,
                                 void (TRomwellForm::*apply)(int)) {
    QMenu* menu = addSubmenu(terminal, menuName, menuText);
    const ColourItem items[] = {{"BlackMenu", "Black", kBlack},      {"RedMenu", "Red", kRed},
                                {"GreenMenu", "Green", kGreen},      {"BlueMenu", "Blue", kBlue},
                                {"WhiteMenu", "White", kWhite},      {nullptr, nullptr, 0},
                                {"DefaultMenu", "Default", kDefault}};
    for (const ColourItem& item : items) {
      if (item.name == nullptr) {
        menu->addSeparator();
        continue;
      }
      const QByteArray name = QByteArray(prefix) + item.name;
      QAction* action = addItem(menu, name.constData(), item.text);
      connect(action, &QAction::triggered, this,
              [this, apply, code = item.code] { (this->*apply)(code); });
    }
    return menu;
  };
  addColourMenu("BackgroundColor1", "Background Color", "Back", &TRomwellForm::applyBackground);
  QMenu* text =
      addColourMenu("ForegroundColor1", "Text Color", "Text", &TRomwellForm::applyTextColour);
  // Reached only through the settings file.
  text->menuAction()->setVisible(false);
  QAction* fonts = addItem(terminal, "TerminalFonts1", "Terminal Fonts...");
  connect(fonts, &QAction::triggered, this, [this] { TerminalFonts1Click(); });
}

void TRomwellForm::setPort(ComPort* port) {
  if (port_ != nullptr) {
    port_->setDataListener(nullptr);
    port_->setActivityListener(nullptr);
  }
  port_ = port;
  AdTerminal1->setPort(port);
  if (port_ == nullptr) return;
  port_->setDataListener([this](std::string_view data) { AdTerminal1->appendData(data); });
  if (monitoring_) startMonitoring();
}

void TRomwellForm::setCompanionWindows(TProgressForm* progressForm, TInfoForm* infoForm) {
  progressForm_ = progressForm;
  infoForm_ = infoForm;
}

void TRomwellForm::setVersionText(const QString& text) {
  setAutoSizedText(*VersionLabel, text);
}

QString TRomwellForm::statusText() const {
  return statusLabel_->fullText();
}

QString TRomwellForm::connectionText() const {
  return connectionLabel_->isVisibleTo(InfoStatusBar) ? connectionLabel_->text() : QString();
}

QString TRomwellForm::connectionDetail() const {
  return connectionLabel_->isVisibleTo(InfoStatusBar) ? connectionLabel_->toolTip() : QString();
}

void TRomwellForm::showConnection(const QString& text, const QString& detail) {
  connectionLabel_->setText(text);
  connectionLabel_->setToolTip(detail);
  connectionLabel_->setVisible(!text.isEmpty());
}

int TRomwellForm::clientHeight() const {
  return client_->height();
}

bool TRomwellForm::configMenuVisible() const {
  return ConfigMenu->menuAction()->isVisible();
}

bool TRomwellForm::buttonsEnabled() const {
  return PickButton->isEnabled();
}

// --- Handlers of the window ---------------------------------------------------------------

void TRomwellForm::disable_btns() {
  PickButton->setEnabled(false);
  UploadButton->setEnabled(false);
}

void TRomwellForm::enable_btns() {
  PickButton->setEnabled(true);
  UploadButton->setEnabled(true);
}

void TRomwellForm::VisibleMenuClick() {
  setTerminalShown(!VisibleMenu->isChecked());
}

void TRomwellForm::setTerminalShown(bool shown) {
  VisibleMenu->setChecked(shown);
  setClientHeight(shown ? kClientHeightTerminalShown : kClientHeightTerminalHidden);
}

void TRomwellForm::setClientHeight(int height) {
  client_->setFixedHeight(height);
  // The status bar stays at the bottom edge, over whatever part of the terminal is cut off.
  InfoStatusBar->setGeometry(0, height - kStatusBarHeight, kClientWidth, kStatusBarHeight);
  InfoStatusBar->raise();
  layout()->activate();
}

void TRomwellForm::applyTextColour(int code) {
  if (code < 0 || code >= kColourCodes) return;
  AdTerminal1->setTextColor(kTerminalColours[static_cast<std::size_t>(code)].text);
}

void TRomwellForm::applyBackground(int code) {
  if (code < 0 || code >= kColourCodes) return;
  AdTerminal1->setBackgroundColor(kTerminalColours[static_cast<std::size_t>(code)].background);
}

void TRomwellForm::TerminalFonts1Click() {
  const QFont current = AdTerminal1->terminalFont();
  QFontDialog dialog(fontAsListed(current), this);
  const QFont offered = dialog.currentFont();
  if (runDialog(dialog) != QDialog::Accepted) return;  // Cancel changes nothing
  QFont chosen = dialog.currentFont();
  // OK without a change keeps the font exactly: the dialog's point size is only near the
  // pixel size the terminal was given.
  if (chosen == offered) return;
  chosen.setStyleStrategy(current.styleStrategy());  // crisp cells, as before
  AdTerminal1->setTerminalFont(chosen);
}

void TRomwellForm::AdTerminal1KeyPress(char& key) {
  if (key != kBackspaceKey || port_ == nullptr) return;
  if (!port_->isOpen() && port_->lostReason().empty()) return;
  key = 0;
  // The unit's line editor wants the character erased on its screen too: back, blank, back,
  // one byte at a time (and never the DEL a terminal would send for Backspace).
  for (const char byte : {'\b', ' ', '\b'}) {
    if (!AdTerminal1->sendByte(byte)) break;
  }
}

void TRomwellForm::portLost(const QString& reason) {
  const int number = port_ != nullptr ? port_->comNumber() : 0;
  connectionLost_ = true;
  showConnection(
      QStringLiteral("COM%1: connection lost, waiting").arg(number),
      QStringLiteral("Connection lost: %1. Waiting for the device to come back...").arg(reason));
  for (StatusLight* light : {ApdStatusLight1, ApdStatusLight2, ApdStatusLight3, ApdStatusLight4}) {
    light->setLit(false);
  }
}

void TRomwellForm::portRestored(int comNumber) {
  const int baud = port_ != nullptr ? port_->baud() : 0;
  connectionLost_ = false;
  showConnection(QStringLiteral("COM%1: connection restored").arg(comNumber),
                 QStringLiteral("Connection restored: COM%1 is open again at %2 baud.")
                     .arg(comNumber)
                     .arg(baud));
  updateLineLights();
}

void TRomwellForm::enterMenuBar() {
  QMenuBar* bar = menuBar();
  if (QApplication::focusWidget() != bar) focusBeforeMenuBar_ = QApplication::focusWidget();
  bar->setFocus(Qt::MenuBarFocusReason);
  bar->setActiveAction(bar->actions().value(0));
}

void TRomwellForm::leaveMenuBar() {
  if (focusBeforeMenuBar_ != nullptr && QApplication::focusWidget() == menuBar()) {
    focusBeforeMenuBar_->setFocus(Qt::MenuBarFocusReason);
  }
  focusBeforeMenuBar_ = nullptr;
}

bool TRomwellForm::eventFilter(QObject* watched, QEvent* event) {
  // Escape on the bar with no menu open leaves it (the bar then highlights nothing).
  if (watched == menuBar() && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
      QApplication::activePopupWidget() == nullptr && focusBeforeMenuBar_ != nullptr) {
    menuBar()->setActiveAction(nullptr);
    leaveMenuBar();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TRomwellForm::ExitMenuClick() {
  close();
}

bool TRomwellForm::FormCloseQuery() {
  if (state_ == nullptr || state_->UploadIdle) return true;
  // Above the wait and progress windows, clear of both.
  RomwellMessageBox box(QMessageBox::Question, QString::fromLatin1(kConfirmExitCaption),
                        fromLoaderText(kConfirmExitText), QMessageBox::Yes | QMessageBox::No, this);
  box.keepClearOf({infoForm_, progressForm_});
  if (runDialog(box) != QMessageBox::Yes) return false;  // the transfer goes on
  quitRequested_ = true;
  qt_wake_all_waits();
  if (!state_->AutomaticMode) hide();
  endProcess(state_->AutomaticMode ? kExitAbandonedRun : EXIT_SUCCESS);
  return true;
}

void TRomwellForm::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  quitRequested_ = true;
  qt_wake_all_waits();  // a script waiting for its unit stops at once
  event->accept();
  emit closed();
}

void TRomwellForm::showEvent(QShowEvent* event) {
  if (!shownOnce_) {
    shownOnce_ = true;
    layout()->activate();
    centreOnScreen(*this);
  }
  QMainWindow::showEvent(event);
}

bool TRomwellForm::event(QEvent* event) {
  // Menu hints are not shown: the status bar keeps the outcome texts.
  if (event->type() == QEvent::StatusTip) return true;
  return QMainWindow::event(event);
}

int TRomwellForm::runDialog(QDialog& dialog) {
  return dialogRunner_(dialog);
}

}  // namespace romwell

/*
 * Shows a notice in a small fixed-size window whose font is fitted once, to the designed text;
 * later texts resize only the label.
 */
#include "shell/info_form.h"

#include <QCloseEvent>
#include <QLabel>

#include "shell/window_look.h"

namespace romwell {

TInfoForm::TInfoForm(QWidget* parent) : QWidget(parent, kToolWindowFlags) {
  setObjectName(QStringLiteral("InfoForm"));
  setWindowTitle(QString::fromLatin1(kDesignedCaption));
  setFixedSize(kClientWidth, kClientHeight);
  setAttribute(Qt::WA_QuitOnClose, false);  // never keeps the program alive

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  // The label starts 48 pixels in, so its text has the client width less 48.
  Label1->setFont(fittingFont(kComicSans, kTitlePixelHeight,
                              {{QString::fromLatin1(kDesignedText), kClientWidth - 48}}));
  setBlackText(*Label1);
  Label1->move(48, 7);
  // Comes after the font, which decides the label's size.
  setAutoSizedText(*Label1, QString::fromLatin1(kDesignedText));
}

QString TInfoForm::labelText() const {
  return Label1->text();
}

void TInfoForm::setLabelText(const QString& text) {
  setAutoSizedText(*Label1, text);
}

// hide() sends no close event, so it still takes the window away.
void TInfoForm::closeEvent(QCloseEvent* event) {
  // Shown and hidden by the script reader only.
  event->ignore();
}

void TInfoForm::showEvent(QShowEvent* event) {
  // Runs at each show, so an earlier move is not kept.
  centreOnScreen(*this);
  QWidget::showEvent(event);
}

}  // namespace romwell

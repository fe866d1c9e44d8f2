// TInfoForm: the wait window shown while a script runs.
//
// A small always-on-top tool window, centred on the screen, that the operator cannot close.
// It holds one line of text ("Reading script file. Please wait...." as designed); an
// unattended run replaces it with its own text.
#pragma once

#include <QWidget>

class QLabel;

namespace romwell {

class TInfoForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 319;
  static constexpr int kClientHeight = 35;
  static constexpr char kDesignedCaption[] = "Quillon Inc :- Romwell Info";
  static constexpr char kDesignedText[] = "Reading script file. Please wait....";

  explicit TInfoForm(QWidget* parent = nullptr);

  QString labelText() const;
  void setLabelText(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* Label1 = nullptr;
};

}  // namespace romwell

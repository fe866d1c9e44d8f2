// ElidedLabel: a one-line label for a place of fixed width (the status bar). A text wider
// than the place ends in "..." and is whole in the tooltip; the label never asks for more
// room than it has, so a long text never widens its window.
#pragma once

#include <QLabel>
#include <QString>

namespace romwell {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

  // The whole text (what QLabel::text() shows may be cut).
  QString fullText() const { return fullText_; }
  void setFullText(const QString& text);

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();

  QString fullText_;
};

}  // namespace romwell

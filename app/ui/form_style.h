// The form style of the sheets: titled sections, labelled rows and the
// styled text fields.
//
//   section: the title upper-cased, 10 pt semibold, marlixDimtext, padded 20
//            left and right, 14 above and 6 below, then the rows;
//   row:     20 left and right, 6 above and below; the label 12 pt
//            marlixSubtext in a box 96 (setup) or 80 (new connection) wide,
//            aligned to its trailing edge; then the content;
//   field:   13 pt monospaced, marlixText on marlixSurface, 8 by 6 padding,
//            corner radius 6, a 1 px marlixBorder stroke.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace marlix::app {

inline constexpr int kSetupLabelWidth = 96;
inline constexpr int kConnectionLabelWidth = 80;

class FormSection : public QWidget {
  Q_OBJECT
 public:
  explicit FormSection(const QString& title, QWidget* parent = nullptr);
  // Appends a row or any other content view.
  void addContent(QWidget* content);
  QString title() const;

 private:
  QVBoxLayout* layout_;
};

// One labelled row: `label` in a trailing-aligned box `labelWidth` wide, then `content`.
QWidget* formRow(const QString& label, QWidget* content, int labelWidth, QWidget* parent = nullptr);

// A single-line field with `placeholder`, in the form's field style.
QLineEdit* styledField(const QString& placeholder, QWidget* parent = nullptr);
// The same, with its input hidden.
QLineEdit* styledSecureField(const QString& placeholder, QWidget* parent = nullptr);

}  // namespace marlix::app

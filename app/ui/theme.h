// Theme: the application's eleven colours, the desktop's green of success, the dark Fusion palette
// and the one style sheet made from them. The window is dark whatever the desktop's own appearance
// is. Each colour is made on first use and never changes.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

namespace marlix::app {

class Theme {
 public:
  static const QColor& marlixBg();
  static const QColor& marlixSurface();
  static const QColor& marlixElevated();
  static const QColor& marlixBorder();
  static const QColor& marlixCyan();
  static const QColor& marlixCyanDim();  // marlixCyan at opacity 0.15
  static const QColor& marlixPurple();
  static const QColor& marlixRed();
  static const QColor& marlixText();
  static const QColor& marlixSubtext();
  static const QColor& marlixDimtext();
  // The desktop's green of success in dark appearance (states that went well).
  static const QColor& systemGreen();

  // The dark palette every widget draws with.
  static QPalette palette();
  // The application-wide style sheet.
  static QString styleSheet();
  // Fusion style, the palette and the style sheet on the whole application.
  static void apply(QApplication& app);
};

}  // namespace marlix::app

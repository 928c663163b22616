/*
 * Opens the sheet without blocking, sizes it to its content, and centres it horizontally 40 pixels
 * below the window's top.
 */
#include "app/screenshots/scene_steps.h"

#include <QDialog>

#include "app/ui/window/main_window.h"

namespace marlix::app {

void present(MainWindow& window, QDialog* sheet) {
  sheet->open();
  sheet->adjustSize();
  sheet->move(window.geometry().x() + (window.width() - sheet->width()) / 2,
              window.geometry().y() + 40);
}

}  // namespace marlix::app

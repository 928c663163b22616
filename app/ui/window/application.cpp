#include "app/ui/window/application.h"

#include <QApplication>

#include "app/ui/theme.h"

namespace marlix::app {

void configureApplication(QApplication& app) {
  QApplication::setApplicationName(QStringLiteral("MarlixSQL"));
  QApplication::setOrganizationName(QStringLiteral("MarlixSQL"));
  Theme::apply(app);
}

}  // namespace marlix::app

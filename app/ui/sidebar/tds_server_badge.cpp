#include "app/ui/sidebar/tds_server_badge.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/ui/fonts.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/sidebar/sidebar_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

QString TDSServerBadge::portText(qint64 port) {
  return QStringLiteral("TDS server · port ") + QString::number(port);
}

TDSServerBadge::TDSServerBadge(qint64 port, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("TDSServerBadge"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(4, 2, 4, 2);
  auto* pill = new QFrame(this);
  pill->setObjectName(QStringLiteral("TDSServerBadgePill"));
  QColor green = Theme::systemGreen();
  green.setAlphaF(0.08);
  pill->setStyleSheet(QStringLiteral("#TDSServerBadgePill { background: %1; border-radius: 5px; }")
                          .arg(green.name(QColor::HexArgb)));
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(10, 5, 10, 5);
  row->setSpacing(5);
  row->addWidget(sidebarSymbol(QStringLiteral("circle.fill"), Theme::systemGreen(), 6, pill));
  QLabel* text = sidebarText(portText(port), Fonts::system(10, QFont::Medium), Theme::marlixSubtext(), pill);
  text->setObjectName(QStringLiteral("TDSPort"));
  text->setMinimumWidth(0);  // the port is never cut; the note beside it is
  row->addWidget(text);
  row->addStretch(1);
  row->addWidget(sidebarText(QStringLiteral("MS SQL compatible"), Fonts::system(9), Theme::marlixDimtext(), pill));
  outer->addWidget(pill);
}

}  // namespace marlix::app

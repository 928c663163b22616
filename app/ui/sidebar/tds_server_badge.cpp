#include "app/ui/sidebar/tds_server_badge.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/ui/elided_label.h"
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
  // The port text keeps its width while there is room and gives way only
  // after the note, cut at its end as every text of the sidebar is.
  auto* text = new ElidedLabel(portText(port), Qt::ElideRight, pill);
  text->setObjectName(QStringLiteral("TDSPort"));
  text->setFont(Fonts::system(10, QFont::Medium));
  text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setTextColor(text, Theme::marlixSubtext());
  row->addWidget(text);
  // The note gives way first, shortened with "…" rather than cut mid-letter.
  auto* note = new ElidedLabel(QStringLiteral("MS SQL compatible"), Qt::ElideRight, pill);
  note->setObjectName(QStringLiteral("TDSNote"));
  note->setFont(Fonts::system(9));
  note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setTextColor(note, Theme::marlixDimtext());
  row->addWidget(note, 1);
  outer->addWidget(pill);
}

}  // namespace marlix::app

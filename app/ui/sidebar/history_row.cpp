#include "app/ui/sidebar/history_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/sidebar/history_row_text.h"
#include "app/ui/sidebar/sidebar_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

HistoryRow::HistoryRow(const HistoryEntry& entry, const Clock& clock,
                       std::function<void()> onSelect, QWidget* parent)
    : QAbstractButton(parent) {
  setObjectName(QStringLiteral("HistoryRow"));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  const QString snippet = historySqlSnippet(entry);
  setAccessibleName(snippet);
  setToolTip(historyToolTip(entry));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(3);
  // A button's own size policy keeps it at least as wide as its size hint,
  // the whole SQL line: a long line would widen the sidebar's list past its
  // view and push everything in it out of sight on the right. The row
  // follows the sidebar's width and the line shortens with "…" instead.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* sql = new ElidedLabel(snippet, Qt::ElideRight, this);
  sql->setObjectName(QStringLiteral("HistorySql"));
  sql->setFont(Fonts::monospaced(11));
  setTextColor(sql, Theme::marlixText());
  column->addWidget(sql);
  auto* details = new QHBoxLayout;
  details->setSpacing(8);
  QLabel* when = sidebarText(historyRelativeTime(entry.timestamp, clock), Fonts::system(10),
                             Theme::marlixDimtext(), this);
  when->setObjectName(QStringLiteral("HistoryTime"));
  details->addWidget(when);
  QWidget* rows = sidebarTitle(QStringLiteral("tablecells"), Theme::marlixSubtext(), 10,
                               QString::number(entry.rowCount), Fonts::system(10),
                               Theme::marlixSubtext(), this);
  rows->setObjectName(QStringLiteral("HistoryRows"));
  details->addWidget(rows);
  QLabel* took = sidebarText(historyExecutionTime(entry.executionTime), Fonts::system(10),
                             Theme::marlixSubtext(), this);
  took->setObjectName(QStringLiteral("HistoryDuration"));
  details->addWidget(took);
  details->addStretch(1);
  column->addLayout(details);
  for (QWidget* w : findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(this, &QAbstractButton::clicked, this, [select = std::move(onSelect)] {
    if (select) select();
  });
}

QSize HistoryRow::sizeHint() const {
  return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

void HistoryRow::paintEvent(QPaintEvent*) {
  if (!underMouse() && !isDown()) return;
  QPainter painter(this);
  QColor hover = Theme::marlixText();
  hover.setAlphaF(isDown() ? 0.10 : 0.05);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(hover);
  painter.drawRoundedRect(rect(), 4, 4);
}

}  // namespace marlix::app

/*
 * Lays out one database row: a cylinder icon, the name above its table count, then four icon
 * buttons built from a small table of symbol, tooltip, action, enabled flag and tint. The caller's
 * actions are moved into that table and from there bound to the buttons' clicks. paintEvent draws
 * only a translucent rounded background; the child widgets paint over it.
 */
#include "app/ui/admin/remote_database_admin_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

RemoteDatabaseAdminRow::RemoteDatabaseAdminRow(DatabaseObject database, bool canAdminister,
                                               Action onUse, Action onBackup, Action onRestore,
                                               Action onDrop, QWidget* parent)
    : QWidget(parent), database_(std::move(database)) {
  setObjectName(QStringLiteral("RemoteDatabaseAdminRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(8);

  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::pixmap(QStringLiteral("cylinder"), Theme::marlixCyan(), 13));
  row->addWidget(icon, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* name = new ElidedLabel(database_.name, Qt::ElideMiddle, this);
  name->setObjectName(QStringLiteral("DatabaseName"));
  name->setFont(Fonts::system(12, QFont::Medium));
  setTextColor(name, Theme::marlixText());
  auto* count = new QLabel(tableCountText(database_), this);
  count->setObjectName(QStringLiteral("TableCount"));
  count->setFont(Fonts::monospaced(10));
  setTextColor(count, Theme::marlixDimtext());
  texts->addWidget(name);
  texts->addWidget(count);
  row->addLayout(texts, 1);

  // Table order is the button order from left to right; use and back up are always enabled, only
  // restore and drop follow canAdminister.
  const struct {
    const char* symbol;
    const char* help;
    Action action;
    bool enabled;
    const QColor& tint;
  } buttons[] = {
      {"checkmark.circle", "Use in active query tab", std::move(onUse), true,
       Theme::marlixSubtext()},
      {"externaldrive", "Back up database", std::move(onBackup), true, Theme::marlixSubtext()},
      {"arrow.clockwise.circle", "Restore SQL backup", std::move(onRestore), canAdminister,
       Theme::marlixSubtext()},
      {"trash", "Drop database", std::move(onDrop), canAdminister, Theme::marlixRed()},
  };
  for (const auto& b : buttons) {
    auto* button = new IconButton(QString::fromLatin1(b.symbol), b.tint,
                                  QString::fromLatin1(b.help), 13, this);
    button->setEnabled(b.enabled);
    // An empty action is not connected, since calling an empty std::function throws; such a button
    // still shows but does nothing.
    if (b.action) connect(button, &QToolButton::clicked, this, b.action);
    row->addWidget(button, 0, Qt::AlignVCenter);
  }
}

QString RemoteDatabaseAdminRow::tableCountText(const DatabaseObject& database) {
  // Counts the tables held in the DatabaseObject, e.g. three entries give "3 tables".
  return QString::number(database.tables.size()) + QStringLiteral(" tables");
}

void RemoteDatabaseAdminRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = Theme::marlixSurface();
  // At 0.55 alpha the parent's background shows through; the rounded rect uses a 6-pixel radius on
  // the whole widget.
  fill.setAlphaF(0.55);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 6, 6);
  painter.fillPath(shape, fill);
}

}  // namespace marlix::app

/*
 * Builds the "Permissions" section: two buttons that open the role and object-permission sheets,
 * above a box of summary rows. The rows come from the connection's databaseRoles() and
 * objectPermissions(), shaped by the static permissionSummary(), and are rebuilt at construction
 * and on each of the two change signals. Each show method opens a sheet only when its QPointer
 * member holds none and the AppState still exists, then passes that member and the new sheet to
 * presentSheet().
 */
#include "app/ui/admin/permissions_summary_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/state/app_state.h"
#include "app/ui/action_button.h"
#include "app/ui/admin/detail_parts.h"
#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {
// Caps on the summary: at most 6 role lines plus 8 permission lines, 14 rows in all.
constexpr int kSummaryRoles = 6;
constexpr int kSummaryPermissions = 8;
}  // namespace

PermissionsSummaryPanel::PermissionsSummaryPanel(AppState* state,
                                                 QSharedPointer<Connection> connection,
                                                 QWidget* parent)
    : QWidget(parent), state_(state), connection_(std::move(connection)) {
  auto* permissions = new QWidget(this);
  auto* column = new QVBoxLayout(permissions);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* role =
      makeActionButton(QStringLiteral("Database Role"), QStringLiteral("person.2.badge.gearshape"),
                       Theme::marlixText(), permissions);
  auto* object = makeActionButton(QStringLiteral("Object Permission"), QStringLiteral("lock.doc"),
                                  Theme::marlixText(), permissions);
  buttons->addWidget(role);
  buttons->addWidget(object);
  buttons->addStretch(1);
  column->addLayout(buttons);
  summary_ = new QWidget(permissions);
  summary_->setObjectName(QStringLiteral("PermissionSummary"));
  summaryRows_ = new QVBoxLayout(summary_);
  summaryRows_->setContentsMargins(0, 0, 0, 0);
  summaryRows_->setSpacing(8);
  column->addWidget(summary_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(detailSection(QStringLiteral("Permissions"), permissions));

  connect(role, &QPushButton::clicked, this, &PermissionsSummaryPanel::showDatabaseRoleSheet);
  connect(object, &QPushButton::clicked, this, &PermissionsSummaryPanel::showObjectPermissionSheet);
  connect(connection_.data(), &Connection::databaseRolesChanged, this,
          &PermissionsSummaryPanel::rebuildSummary);
  connect(connection_.data(), &Connection::objectPermissionsChanged, this,
          &PermissionsSummaryPanel::rebuildSummary);
  rebuildSummary();
}

QList<PermissionsSummaryPanel::SummaryLine> PermissionsSummaryPanel::permissionSummary(
    const QList<DatabaseRoleObject>& roles, const QList<ObjectPermissionObject>& permissions) {
  QList<SummaryLine> lines;
  // Separator between login and object, e.g. "sa · sales".
  const QString dot = QStringLiteral(" \u00b7 ");
  // mid(0, n) returns the whole list when it is shorter than n, and an empty list for empty input,
  // so no bound check is needed.
  for (const DatabaseRoleObject& role : roles.mid(0, kSummaryRoles))
    lines.append({QStringLiteral("cylinder"), Theme::marlixCyan(),
                  role.loginName + dot + role.database, role.role});
  for (const ObjectPermissionObject& p : permissions.mid(0, kSummaryPermissions)) {
    // Case-sensitive: a state of "deny" gets the green open padlock. The detail joins state and
    // permission, e.g. "DENY SELECT".
    const bool deny = p.state == QLatin1String("DENY");
    lines.append({deny ? QStringLiteral("lock.slash") : QStringLiteral("lock.open"),
                  deny ? Theme::marlixRed() : Theme::systemGreen(),
                  p.loginName + dot + p.objectName, p.state + QLatin1Char(' ') + p.permission});
  }
  return lines;
}

void PermissionsSummaryPanel::rebuildSummary() {
  // Rebuilt from scratch on each signal: summaryRows_ goes to clearRows() before any new row is
  // added.
  clearRows(summaryRows_);
  const QList<SummaryLine> lines =
      permissionSummary(connection_->databaseRoles(), connection_->objectPermissions());
  // Both lists empty gives one dimmed placeholder label instead of rows.
  if (lines.isEmpty()) {
    auto* none =
        dimText(QStringLiteral("No explicit database roles or object permissions"), 12, summary_);
    none->setObjectName(QStringLiteral("NoPermissions"));
    summaryRows_->addWidget(none);
    return;
  }
  for (const SummaryLine& line : lines) {
    auto* row = new QWidget(summary_);
    row->setObjectName(QStringLiteral("SummaryRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("SummarySymbol"));
    icon->setPixmap(Icons::pixmap(line.symbol, line.colour, 12));
    // The symbol name is also kept as a property, since the pixmap alone does not carry it.
    icon->setProperty("symbol", line.symbol);
    // Middle elision keeps both the login and the object ends visible; stretch 1 gives this label
    // the spare width, so the detail keeps its natural width.
    auto* text = new ElidedLabel(line.text, Qt::ElideMiddle, row);
    text->setObjectName(QStringLiteral("SummaryText"));
    text->setFont(Fonts::system(12));
    setTextColor(text, Theme::marlixText());
    auto* detail = new QLabel(line.detail, row);
    detail->setObjectName(QStringLiteral("SummaryDetail"));
    detail->setFont(Fonts::monospaced(10));
    setTextColor(detail, Theme::marlixSubtext());
    layout->addWidget(icon);
    layout->addWidget(text, 1);
    layout->addWidget(detail);
    summaryRows_->addWidget(row);
  }
}

void PermissionsSummaryPanel::showDatabaseRoleSheet() {
  // A second click while the sheet is tracked does nothing; the sheet is parented to the window,
  // not to the panel.
  if (databaseRoleSheet_ || !state_) return;
  presentSheet(this, databaseRoleSheet_, new DatabaseRoleSheet(*state_, connection_, window()));
}

void PermissionsSummaryPanel::showObjectPermissionSheet() {
  if (objectPermissionSheet_ || !state_) return;
  presentSheet(this, objectPermissionSheet_,
               new ObjectPermissionSheet(*state_, connection_, window()));
}

}  // namespace marlix::app

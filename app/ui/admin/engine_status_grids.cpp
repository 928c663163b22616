/*
 * A set of titled label grids that show the connected engine's status, network, storage and
 * authentication values. addGrid builds caption and value rows and stores each value label in
 * values_, keyed by its caption, so refresh and value() look labels up by that same text. refresh
 * rewrites every value from the connection's engine status, each with a fallback taken from the
 * profile or a fixed word. It runs at construction and on six connection signals.
 */
#include "app/ui/admin/engine_status_grids.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/admin/detail_parts.h"
#include "app/ui/admin/engine_status_text.h"
#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/sheet_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {
// Fallback text for values that neither the engine status nor the profile can supply.
const QString kUnknown = QStringLiteral("unknown");
}  // namespace

EngineStatusGrids::EngineStatusGrids(QSharedPointer<Connection> connection, QWidget* parent)
    : QWidget(parent), connection_(std::move(connection)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  // Each caption must be unique across all grids, because values_ is keyed by caption alone.
  addGrid(QStringLiteral("Status"), {QStringLiteral("Status"), QStringLiteral("Version"),
                                     QStringLiteral("Uptime"), QStringLiteral("Databases")});
  addGrid(QStringLiteral("Network"),
          {QStringLiteral("Host"), QStringLiteral("Advertised"), QStringLiteral("Bind"),
           QStringLiteral("TDS Port"), QStringLiteral("Wire Port")});
  addGrid(QStringLiteral("Storage"),
          {QStringLiteral("Data Root"), QStringLiteral("Active Data"), QStringLiteral("Logs")});
  addGrid(QStringLiteral("Authentication"),
          {QStringLiteral("Wire Auth"), QStringLiteral("Admin Auth"), QStringLiteral("TDS Auth")});

  Connection* c = connection_.data();
  // All six signals share one slot, and each emission rewrites every value, not only the affected
  // ones.
  for (auto signal : {&Connection::engineStatusChanged, &Connection::hostChanged,
                      &Connection::portChanged, &Connection::passwordChanged,
                      &Connection::adminTokenChanged, &Connection::databasesChanged})
    connect(c, signal, this, &EngineStatusGrids::refresh);
  refresh();
}

void EngineStatusGrids::addGrid(const QString& title, const QStringList& labels) {
  auto* box = new QWidget(this);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(7);
  grid->setColumnStretch(1, 1);
  for (const QString& label : labels) {
    // rowCount() grows as rows are added, so each caption lands on the next free row.
    const int row = grid->rowCount();
    auto* caption = new QLabel(label, box);
    caption->setFont(Fonts::system(11, QFont::Medium));
    caption->setFixedWidth(92);
    setTextColor(caption, Theme::marlixSubtext());
    // Middle elision keeps both ends of long paths and hosts visible, and the unelided text stays
    // available through fullText.
    auto* value = new ElidedLabel(QString(), Qt::ElideMiddle, box);
    // The value label's object name is its caption, so the label can be found by that text.
    value->setObjectName(label);
    value->setFont(Fonts::monospaced(11));
    setTextColor(value, Theme::marlixText());
    grid->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(value, row, 1);
    values_.insert(label, value);
  }
  // layout() is the column set up in the constructor, so addGrid must run after that column
  // exists.
  layout()->addWidget(detailSection(title, box));
}

QString EngineStatusGrids::value(const QString& label) const {
  // An unknown caption gives an empty string instead of failing.
  const ElidedLabel* value = values_.value(label);
  return value ? value->fullText() : QString();
}

QString EngineStatusGrids::uptime() const {
  // When formattedUptime gives no value, "unknown" is shown.
  return formattedUptime(connection_->engineStatus()).value_or(kUnknown);
}

void EngineStatusGrids::refresh() {
  const Connection& c = *connection_;
  const EngineStatus& s = c.engineStatus();
  const auto set = [this](const QString& label, const QString& text) {
    // values_.value returns null for a caption that was never added, so every label used here must
    // match an addGrid caption exactly.
    values_.value(label)->setFullText(text);
  };
  set(QStringLiteral("Status"), statusValue(s, QStringLiteral("status"), QStringLiteral("ok")));
  set(QStringLiteral("Version"), statusValue(s, QStringLiteral("engine_version"), kUnknown));
  set(QStringLiteral("Uptime"), uptime());
  set(QStringLiteral("Databases"),
      statusValue(s, QStringLiteral("database_count"), QString::number(c.databases().size())));
  set(QStringLiteral("Host"), c.host());  // the profile's, never the server's word
  set(QStringLiteral("Advertised"), statusValue(s, QStringLiteral("advertised_host"), c.host()));
  set(QStringLiteral("Bind"), statusValue(s, QStringLiteral("bind_host"), kUnknown));
  set(QStringLiteral("TDS Port"),
      statusValue(s, QStringLiteral("tds_port"), QString::number(c.port())));
  set(QStringLiteral("Wire Port"),
      statusValue(s, QStringLiteral("wire_port"), QString::number(c.port() + 1)));
  set(QStringLiteral("Data Root"), statusValue(s, QStringLiteral("database_root"), kUnknown));
  set(QStringLiteral("Active Data"), statusValue(s, QStringLiteral("data_dir"), kUnknown));
  set(QStringLiteral("Logs"), statusValue(s, QStringLiteral("log_dir"), kUnknown));
  // The fallbacks follow the profile. Example: an empty profile password makes Wire Auth fall back
  // to "disabled", and a non-empty admin token makes Admin Auth fall back to "enabled". Wire Port
  // falls back to the profile port plus one, so 1433 gives 1434.
  const auto enabled = [](bool on) {
    return on ? QStringLiteral("enabled") : QStringLiteral("disabled");
  };
  set(QStringLiteral("Wire Auth"),
      statusValue(s, QStringLiteral("wire_auth"), enabled(!c.password().isEmpty())));
  set(QStringLiteral("Admin Auth"),
      statusValue(s, QStringLiteral("admin_auth"), enabled(!c.adminToken().isEmpty())));
  set(QStringLiteral("TDS Auth"), statusValue(s, QStringLiteral("tds_auth"), kUnknown));
}

}  // namespace marlix::app

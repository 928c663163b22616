/*
 * Builds one table's sidebar row: a label with an orange table symbol, the name, and a hover-only
 * eye button, wrapped in a Disclosure that lists the columns. The eye button and the context menu
 * both lead to browse, scriptSelect and scriptInsert. browse hands the table to AppState; the
 * script actions build SQL through table_scripts and replace the active tab's text. An event
 * filter on the label shows the eye while the pointer is over the label and hides it when the
 * pointer leaves.
 */
#include "app/ui/sidebar/table_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

#include "app/state/app_state.h"
#include "app/ui/disclosure.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "app/ui/icons.h"
#include "app/ui/sidebar/column_row.h"
#include "app/ui/sidebar/sidebar_parts.h"
#include "app/ui/sidebar/table_scripts.h"
#include "app/ui/theme.h"

namespace marlix::app {

namespace {
const QColor kTableOrange = QColor::fromRgbF(1.0f, 0.6f, 0.1f, 1.0f);
}

TableRow::TableRow(AppState& state, QString databaseName, TableObject table, QWidget* parent)
    : QWidget(parent),
      state_(state),
      databaseName_(std::move(databaseName)),
      table_(std::move(table)) {
  setObjectName(QStringLiteral("TableRow"));
  auto* label = new QWidget;
  label->setObjectName(QStringLiteral("TableRowLabel"));
  // The whole label reacts to the pointer, its empty middle too.
  label->setAttribute(Qt::WA_Hover);
  // This is the label's own layout; the outer layout that holds the Disclosure is made at the end
  // of the constructor.
  auto* row = new QHBoxLayout(label);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(sidebarTitle(QStringLiteral("tablecells"), kTableOrange, 12, table_.name,
                              Fonts::system(12), Theme::marlixText(), label));
  // The stretch pushes the eye button to the right edge, whatever the title's length.
  row->addStretch(1);
  eye_ = new IconButton(QStringLiteral("eye"), Theme::marlixSubtext(),
                        QStringLiteral("Browse top 1000 rows"), 11, label);
  // The eye keeps its space while hidden, so showing it on hover does not shift or re-elide the
  // title.
  QSizePolicy keep = eye_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  eye_->setSizePolicy(keep);
  eye_->setVisible(false);
  row->addWidget(eye_);
  row->addSpacing(2);
  connect(eye_, &QToolButton::clicked, this, &TableRow::browse);
  // The filter goes on the label, not the row, so hovering the opened column list does not show
  // the eye.
  label->installEventFilter(this);
  label->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(label, &QWidget::customContextMenuRequested, this, [this, label](const QPoint& at) {
    QMenu* menu = makeMenu(this);
    // A fresh menu is made for each request and deleted when it closes, so repeated right-clicks
    // do not pile up menus under the row.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(label->mapToGlobal(at));
  });

  // The columns are copied into the builder, so the builder holds no pointer back to this row.
  const QList<ColumnObject> columns = table_.columns;
  disclosure_ = new Disclosure(label, [columns] {
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // One ColumnRow per column, in the table's order, with no gaps between them.
    for (const ColumnObject& c : columns) layout->addWidget(new ColumnRow(c, list));
    return list;
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(disclosure_);
}

bool TableRow::eventFilter(QObject* watched, QEvent* event) {
  // Both plain Enter/Leave and the hover events toggle the eye; the label has WA_Hover, so it can
  // receive either kind.
  if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) eye_->setVisible(true);
  if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave)
    eye_->setVisible(false);
  // The event is never consumed; the label still handles it normally.
  return QWidget::eventFilter(watched, event);
}

// Each action calls back into this row; the menu's `parent` only decides who deletes the menu.
QMenu* TableRow::makeMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->addAction(Icons::get(QStringLiteral("eye"), Theme::marlixText(), 14),
                  QStringLiteral("Browse Top 1000 Rows"), this, &TableRow::browse);
  menu->addAction(Icons::get(QStringLiteral("doc.text"), Theme::marlixText(), 14),
                  QStringLiteral("Script SELECT"), this, &TableRow::scriptSelect);
  menu->addAction(Icons::get(QStringLiteral("plus.square"), Theme::marlixText(), 14),
                  QStringLiteral("Script INSERT"), this, &TableRow::scriptInsert);
  return menu;
}

void TableRow::browse() { state_.browseTable(table_.name, databaseName_); }

void TableRow::scriptSelect() {
  putIntoActiveTab(marlix::app::scriptSelect(databaseName_, table_.name));
}

void TableRow::scriptInsert() {
  QStringList columns;
  // Column names are taken in the table's order, which is also the order of the NULLs in the
  // VALUES list.
  for (const ColumnObject& c : table_.columns) columns << c.name;
  putIntoActiveTab(marlix::app::scriptInsert(databaseName_, table_.name, columns));
}

void TableRow::putIntoActiveTab(const QString& sql) {
  // A null active tab leaves the generated SQL unused.
  if (QueryTabPtr tab = state_.activeTab()) tab->setSql(sql);
}

}  // namespace marlix::app

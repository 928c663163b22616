#include "app/ui/sidebar/column_row.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/sidebar/sidebar_parts.h"
#include "app/ui/theme.h"

namespace marlix::app {

ColumnRow::ColumnRow(const ColumnObject& column, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ColumnRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 1, 0, 1);
  row->setSpacing(4);
  auto* markBox = new QWidget(this);
  markBox->setFixedWidth(12);
  auto* markLayout = new QHBoxLayout(markBox);
  markLayout->setContentsMargins(0, 0, 0, 0);
  QLabel* mark =
      column.isPrimaryKey
          ? sidebarSymbol(QStringLiteral("key.fill"), Theme::marlixCyan(), 8, markBox)
          : sidebarSymbol(QStringLiteral("circle.fill"), Theme::marlixDimtext(), 5, markBox);
  mark->setObjectName(QStringLiteral("ColumnMark"));
  markLayout->addWidget(mark, 0, Qt::AlignCenter);
  row->addWidget(markBox);
  // Both give way at a narrow sidebar, each cut at its end with "…": the
  // layout keeps them apart, so neither is drawn over the other. The name
  // says which column it is: a short one stays whole while the type gives
  // way.
  ElidedLabel* name =
      sidebarElidedText(column.name, Fonts::system(11), Theme::marlixSubtext(), this);
  name->setObjectName(QStringLiteral("ColumnName"));
  constexpr int kNameKeeps = 60;
  name->setMinimumWidth(std::min(name->sizeHint().width(), kNameKeeps));
  row->addWidget(name);
  row->addStretch(1);
  ElidedLabel* type =
      sidebarElidedText(column.dataType, Fonts::system(10), Theme::marlixDimtext(), this);
  type->setObjectName(QStringLiteral("ColumnType"));
  row->addWidget(type);
}

}  // namespace marlix::app

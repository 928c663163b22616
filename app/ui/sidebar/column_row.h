// ColumnRow: one column under its table in the sidebar: a cyan key for a
// primary-key column or a dim dot, the name and the type. Display only.
#pragma once

#include <QWidget>

#include "app/net/column_object.h"

namespace marlix::app {

class ColumnRow : public QWidget {
  Q_OBJECT
 public:
  explicit ColumnRow(const ColumnObject& column, QWidget* parent = nullptr);
};

}  // namespace marlix::app

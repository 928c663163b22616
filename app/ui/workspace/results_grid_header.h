// ResultsGridHeader: the grid's column header (the names, in cyan, with the
// sort chevron after the sorted one; a click sorts) or its row-number column
// (the displayed positions from 1, cyan when selected). It paints itself
// from the model, so the application's style sheet does not recolour it.
#pragma once

#include <QHeaderView>

namespace marlix::app {

class ResultsGridModel;

class ResultsGridHeader : public QHeaderView {
  Q_OBJECT
 public:
  ResultsGridHeader(Qt::Orientation orientation, ResultsGridModel* model,
                    QWidget* parent = nullptr);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  QSize sectionSizeFromContents(int logicalIndex) const override;

 private:
  ResultsGridModel* grid_;
};

}  // namespace marlix::app

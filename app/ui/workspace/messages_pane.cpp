/*
 * Builds the Messages pane: a check-mark line with the affected-row count and an execution-time
 * line beneath, both selectable; setResult rewrites both texts each time.
 */
#include "app/ui/workspace/messages_pane.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/core/c_number.h"
#include "app/ui/fonts.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/workspace_style.h"

namespace marlix::app {

MessagesPane::MessagesPane(QWidget* parent)
    : QWidget(parent),
      affected_(styledLabel(QString(), Fonts::monospaced(12), Theme::marlixText())),
      time_(styledLabel(QString(), Fonts::monospaced(12), Theme::marlixSubtext())) {
  setObjectName(QStringLiteral("MessagesPane"));
  fillBackground(this, Theme::marlixBg());
  affected_->setObjectName(QStringLiteral("AffectedRows"));
  time_->setObjectName(QStringLiteral("ExecutionTime"));
  for (QLabel* label : {affected_, time_})
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);

  QVBoxLayout* stack = makeScrollingColumn(this, 6);
  stack->addLayout(makeSymbolLine(QStringLiteral("checkmark.circle.fill"), Theme::marlixCyan(), 13,
                                  affected_, 6));
  stack->addWidget(time_);
  stack->addStretch(1);
}

// Both labels are replaced together, so the pane never shows one result's count with another's
// time.
void MessagesPane::setResult(qint64 rowsAffected, double executionTime) {
  affected_->setText(affectedText(rowsAffected));
  time_->setText(executionTimeText(executionTime));
}

QString MessagesPane::affectedText(qint64 rowsAffected) {
  // For example, 0 gives "(0 row(s) affected)"; a negative count is printed as it is.
  return u'(' + QString::number(rowsAffected) + QStringLiteral(" row(s) affected)");
}

QString MessagesPane::executionTimeText(double seconds) {
  // formatFixed gives three places: 0.0124 seconds reads "Execution time: 0.012s".
  return QStringLiteral("Execution time: ") + formatFixed(seconds, 3) + u's';
}

}  // namespace marlix::app

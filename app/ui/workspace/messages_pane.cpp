#include "app/ui/workspace/messages_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/c_number.h"
#include "app/ui/fonts.h"
#include "app/ui/icons.h"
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
  for (QLabel* label : {affected_, time_}) label->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* content = new QWidget;
  fillBackground(content, Theme::marlixBg());
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(6);
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  auto* check = new QLabel;
  check->setPixmap(Icons::pixmap(QStringLiteral("checkmark.circle.fill"), Theme::marlixCyan(), 13));
  line->addWidget(check);
  line->addWidget(affected_);
  line->addStretch(1);
  stack->addLayout(line);
  stack->addWidget(time_);
  stack->addStretch(1);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(content);
  fillBackground(scroll->viewport(), Theme::marlixBg());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
}

void MessagesPane::setResult(qint64 rowsAffected, double executionTime) {
  affected_->setText(affectedText(rowsAffected));
  time_->setText(executionTimeText(executionTime));
}

QString MessagesPane::affectedText(qint64 rowsAffected) {
  return u'(' + QString::number(rowsAffected) + QStringLiteral(" row(s) affected)");
}

QString MessagesPane::executionTimeText(double seconds) {
  return QStringLiteral("Execution time: ") + formatFixed(seconds, 3) + u's';
}

}  // namespace marlix::app

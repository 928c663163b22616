/*
 * Builds the results pane once in the constructor, then redraws it from state in render, which
 * each setter calls after changing tab_, selectedPane_ or selectedResultSet_. showTab stores a
 * snapshot of the tab, and activeResult picks the chosen result set from it. render then updates
 * the bar's buttons, counts and export visibility, and puts one page of the stacked widget in
 * front. The chosen content is kept in content_ so the grid can tell whether it was already
 * showing, and keep its state across a new result. Export goes through the dialogs and the failure
 * callback that setExport supplied.
 */
#include "app/ui/workspace/results_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/c_number.h"
#include "app/ui/fonts.h"
#include "app/ui/icons.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"
#include "app/ui/workspace/error_detail_view.h"
#include "app/ui/workspace/messages_pane.h"
#include "app/ui/workspace/pane_button.h"
#include "app/ui/workspace/results_grid.h"
#include "app/ui/workspace/workspace_style.h"

namespace marlix::app {
namespace {

// The bar's separator: 1 by 16 in marlixBorder, 6 clear on either side.
QWidget* barSeparator(QWidget* parent) {
  // The holder carries the 6-pixel margins so the line itself stays exactly 1 by 16.
  auto* holder = new QWidget(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(6, 0, 6, 0);
  auto* line = new QWidget(holder);
  line->setFixedSize(1, 16);
  fillBackground(line, Theme::marlixBorder());
  layout->addWidget(line);
  return holder;
}

QWidget* centredPage(const QList<QWidget*>& items, int spacing) {
  // The page has no parent here; adding it to the stack later gives it one.
  auto* page = new QWidget;
  fillBackground(page, Theme::marlixBg());
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(spacing);
  // Equal stretches above and below centre the items vertically, and AlignHCenter centres each one
  // horizontally.
  layout->addStretch(1);
  for (QWidget* item : items) layout->addWidget(item, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return page;
}

}  // namespace

// Widgets created in the initializer list get their parent in the body, through setParent, a
// layout or the stack. The four members set to nullptr are built in the body before the final
// render reads them.
ResultsView::ResultsView(QWidget* parent)
    : QWidget(parent),
      resultsButton_(new PaneButton(QStringLiteral("Results"), 12, QMargins(10, 5, 10, 5), 4)),
      messagesButton_(new PaneButton(QStringLiteral("Messages"), 12, QMargins(10, 5, 10, 5), 4)),
      counts_(new QWidget),
      rowsLabel_(styledLabel(QString(), Fonts::monospaced(11), Theme::marlixCyan())),
      timeLabel_(styledLabel(QString(), Fonts::monospaced(11), Theme::marlixSubtext())),
      setSeparator_(nullptr),
      setButtonsLayout_(nullptr),
      exportButton_(new QToolButton),
      stack_(new QStackedWidget(this)),
      noTab_(new QWidget),
      executing_(nullptr),
      error_(new ErrorDetailView),
      grid_(new ResultsGrid),
      messages_(new MessagesPane),
      hint_(nullptr) {
  setObjectName(QStringLiteral("ResultsView"));
  fillBackground(this, Theme::marlixBg());

  // The pane bar.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("ResultsPaneBar"));
  bar->setFixedHeight(30);
  fillBackground(bar, Theme::marlixSurface());
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(0);
  resultsButton_->setParent(bar);
  messagesButton_->setParent(bar);
  // Pane 0 is Results and 1 is Messages; render treats any value other than 0 as Messages.
  connect(resultsButton_, &QAbstractButton::clicked, this, [this] { setSelectedPane(0); });
  connect(messagesButton_, &QAbstractButton::clicked, this, [this] { setSelectedPane(1); });
  row->addWidget(resultsButton_);
  row->addWidget(messagesButton_);
  row->addWidget(barSeparator(bar));
  counts_->setParent(bar);
  auto* counts = new QHBoxLayout(counts_);
  counts->setContentsMargins(0, 0, 0, 0);
  counts->setSpacing(0);
  rowsLabel_->setObjectName(QStringLiteral("ResultRows"));
  timeLabel_->setObjectName(QStringLiteral("ResultTime"));
  auto* dot = styledLabel(QStringLiteral("·"), Fonts::monospaced(11), Theme::marlixDimtext());
  dot->setContentsMargins(3, 0, 3, 0);
  counts->addWidget(rowsLabel_);
  counts->addWidget(dot);
  counts->addWidget(timeLabel_);
  row->addWidget(counts_);
  setSeparator_ = barSeparator(bar);
  row->addWidget(setSeparator_);
  // The result-set buttons go into this nested layout, so rebuildResultSetButtons places them
  // between the separator and the stretch without touching the bar's row.
  setButtonsLayout_ = new QHBoxLayout;
  setButtonsLayout_->setSpacing(0);
  row->addLayout(setButtonsLayout_);
  row->addStretch(1);
  exportButton_->setParent(bar);
  exportButton_->setObjectName(QStringLiteral("ExportResults"));
  exportButton_->setAutoRaise(true);
  // InstantPopup opens the menu on any press, because the button has no action of its own.
  exportButton_->setPopupMode(QToolButton::InstantPopup);
  exportButton_->setIcon(
      Icons::get(QStringLiteral("square.and.arrow.up"), Theme::marlixSubtext(), 11));
  exportButton_->setIconSize(QSize(11, 11));
  exportButton_->setFixedWidth(24);
  exportButton_->setToolTip(QStringLiteral("Export results"));
  exportButton_->setAccessibleName(QStringLiteral("Export results"));
  auto* menu = new QMenu(exportButton_);
  // Each action reads the active result set when it is chosen, not when the menu was built.
  menu->addAction(QStringLiteral("Export as CSV…"), this,
                  [this] { exportActiveResult(ExportFormat::CSV); });
  menu->addAction(QStringLiteral("Export as JSON…"), this,
                  [this] { exportActiveResult(ExportFormat::JSON); });
  exportButton_->setMenu(menu);
  row->addWidget(exportButton_);
  row->addSpacing(4);

  // The content pages.
  auto* spinner = new Spinner;
  spinner->setTint(Theme::marlixCyan());
  auto* executingText =
      styledLabel(QStringLiteral("Executing..."), Fonts::monospaced(12), Theme::marlixSubtext());
  executing_ = centredPage({spinner, executingText}, 10);
  executing_->setObjectName(QStringLiteral("ExecutingPage"));
  auto* hintText = styledLabel(QStringLiteral("Execute a query to see results  Ctrl+R"),
                               Fonts::monospaced(12), Theme::marlixDimtext());
  hintText->setObjectName(QStringLiteral("ResultsHint"));
  hintText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  hint_ = centredPage({hintText}, 0);
  fillBackground(noTab_, Theme::marlixBg());
  // render selects pages by widget rather than by index, so the order of this list does not matter
  // to it.
  for (QWidget* page : {noTab_, executing_, static_cast<QWidget*>(error_),
                        static_cast<QWidget*>(grid_), static_cast<QWidget*>(messages_), hint_})
    stack_->addWidget(page);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(new MarlixDivider(this));
  layout->addWidget(stack_, 1);
  // The first render has no tab. It shows noTab_ and hides the counts, the set buttons and the
  // export button.
  render();
}

void ResultsView::setExport(FileDialogs* dialogs,
                            std::function<void(const QString&)> reportFailure) {
  dialogs_ = dialogs;
  reportFailure_ = std::move(reportFailure);
}

void ResultsView::showTab(const std::optional<TabSnapshot>& tab) {
  // count is the number of result sets, or none without a tab. Going from no tab to a tab with
  // zero results therefore counts as a change.
  const std::optional<qsizetype> count =
      tab ? std::optional<qsizetype>(tab->results.size()) : std::nullopt;
  // The choice returns to the first result set whenever the count changes,
  // but not on the first state shown.
  if (shown_ && count != lastCount_) selectedResultSet_ = 0;
  shown_ = true;
  lastCount_ = count;
  tab_ = tab;
  render();
}

void ResultsView::setSelectedPane(int pane) {
  if (pane == selectedPane_) return;
  selectedPane_ = pane;
  render();
}

void ResultsView::setSelectedResultSet(int index) {
  if (index == selectedResultSet_) return;
  selectedResultSet_ = index;
  render();
}

std::optional<QueryResult> ResultsView::activeResult() const {
  // selectedResultSet_ is never clamped, so a choice past the end just yields no active result.
  // For example, choice 2 with two results shows the hint page with no counts.
  if (!tab_ || selectedResultSet_ < 0 || selectedResultSet_ >= tab_->results.size())
    return std::nullopt;
  return tab_->results[selectedResultSet_];
}

void ResultsView::exportActiveResult(ExportFormat format) {
  const auto result = activeResult();
  // Does nothing when there is no result or before setExport has supplied the dialogs.
  if (!result || !dialogs_) return;
  exportResult(result->columns, result->rows, format, *dialogs_, reportFailure_);
}

QString ResultsView::rowsText(qint64 rowsAffected) {
  return QString::number(rowsAffected) + QStringLiteral(" rows");
}

QString ResultsView::millisecondsText(double seconds) {
  // Seconds become whole milliseconds: 1.2347 s gives "1235ms".
  return formatFixed(seconds * 1000, 0) + QStringLiteral("ms");
}

void ResultsView::rebuildResultSetButtons(int count) {
  // Buttons are rebuilt only when the count changes, so switching result sets keeps the same
  // buttons. A new count deletes them all and makes new ones, numbered from 1.
  if (resultSetButtons_.size() == count) return;
  qDeleteAll(resultSetButtons_);
  resultSetButtons_.clear();
  for (int i = 0; i < count; ++i) {
    // The parent is the bar, which is counts_'s parent, so the bar owns these buttons like its
    // other widgets.
    auto* button = new PaneButton(QStringLiteral("Result ") + QString::number(i + 1), 11,
                                  QMargins(6, 3, 6, 3), 3, counts_->parentWidget());
    connect(button, &QAbstractButton::clicked, this, [this, i] { setSelectedResultSet(i); });
    setButtonsLayout_->addWidget(button);
    resultSetButtons_.append(button);
  }
}

void ResultsView::render() {
  const std::optional<QueryResult> active = activeResult();

  // The bar.
  resultsButton_->setSelected(selectedPane_ == 0);
  messagesButton_->setSelected(selectedPane_ != 0);
  counts_->setVisible(active.has_value());
  if (active) {
    rowsLabel_->setText(rowsText(active->rowsAffected));
    timeLabel_->setText(millisecondsText(active->executionTime));
  }
  // A single result set needs no chooser. The buttons and their separator appear only from two
  // sets up; for example, three results give "Result 1" to "Result 3".
  const int sets = tab_ && tab_->results.size() >= 2 ? static_cast<int>(tab_->results.size()) : 0;
  setSeparator_->setVisible(sets > 0);
  rebuildResultSetButtons(sets);
  for (int i = 0; i < resultSetButtons_.size(); ++i)
    resultSetButtons_[i]->setSelected(i == selectedResultSet_);
  // Export is offered only when the shown result has rows.
  exportButton_->setVisible(active && !active->rows.isEmpty());

  // The content, first matching case.
  Content next = Content::Hint;
  // The order sets precedence. A running query hides an earlier error and results, an error hides
  // results, and a tab with no active result falls through to the hint.
  if (!tab_) {
    next = Content::NoTab;
  } else if (tab_->isExecuting) {
    next = Content::Executing;
  } else if (tab_->error) {
    next = Content::Error;
  } else if (active) {
    next = selectedPane_ == 0 ? Content::Grid : Content::Messages;
  }
  switch (next) {
    case Content::NoTab:
      stack_->setCurrentWidget(noTab_);
      break;
    case Content::Executing:
      stack_->setCurrentWidget(executing_);
      break;
    case Content::Error:
      error_->setMessage(*tab_->error);
      stack_->setCurrentWidget(error_);
      break;
    case Content::Grid:
      // The grid starts fresh when it comes back after other content.
      if (content_ != Content::Grid) grid_->resetState();
      // This runs on every render while the grid is the chosen content, even when only the bar
      // changed.
      grid_->setResult(active->columns, active->rows);
      stack_->setCurrentWidget(grid_);
      break;
    case Content::Messages:
      messages_->setResult(active->rowsAffected, active->executionTime);
      stack_->setCurrentWidget(messages_);
      break;
    case Content::Hint:
      stack_->setCurrentWidget(hint_);
      break;
  }
  // content_ is updated last so that the Grid case above compares against the page shown before
  // this render.
  content_ = next;
}

}  // namespace marlix::app

// ResultsView: the lower half of the workspace: the pane bar (Results,
// Messages, the shown result's "N rows · Xms", the result-set buttons, the
// export menu) over the content: nothing, "Executing...", the error view,
// the grid, the Messages pane or the hint.
//
// It shows one tab's outcome, given as a snapshot after every change. Its
// own state is which pane and which result set are chosen: the pane never
// resets; the result set returns to the first only when the tab's result
// count (none without a tab) changes, and is never clamped. One grid lives
// as long as the view: it keeps sort, selection and widths while only its
// result changes, and starts fresh after any other content came between.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/state/query_result.h"
#include "app/ui/workspace/result_export.h"

class QLabel;
class QHBoxLayout;
class QStackedWidget;
class QToolButton;

namespace marlix::app {

class ErrorDetailView;
class FileDialogs;
class MessagesPane;
class PaneButton;
class ResultsGrid;

class ResultsView : public QWidget {
  Q_OBJECT
 public:
  using ExportFormat = marlix::app::ExportFormat;

  // What the view reads of the active tab.
  struct TabSnapshot {
    bool isExecuting = false;
    std::optional<QString> error;
    QList<QueryResult> results;
  };

  // Which content is shown, first matching case first.
  enum class Content { NoTab, Executing, Error, Grid, Messages, Hint };

  explicit ResultsView(QWidget* parent = nullptr);

  // The save panel of the export, and where a failed export reports.
  void setExport(FileDialogs* dialogs, std::function<void(const QString&)> reportFailure);

  // The active tab's state, or none without an active tab.
  void showTab(const std::optional<TabSnapshot>& tab);

  int selectedPane() const { return selectedPane_; }
  int selectedResultSet() const { return selectedResultSet_; }
  void setSelectedPane(int pane);
  void setSelectedResultSet(int index);
  Content content() const { return content_; }
  // The shown result set, if the choice names one.
  std::optional<QueryResult> activeResult() const;
  // Exports the shown result ("Export as CSV…", "Export as JSON…").
  void exportActiveResult(ExportFormat format);

  // "12 rows" (the affected count) and "1235ms" ("%.0f" of milliseconds).
  static QString rowsText(qint64 rowsAffected);
  static QString millisecondsText(double seconds);

  // For tests and the screenshot driver.
  QLabel* rowsLabel() const { return rowsLabel_; }
  QLabel* timeLabel() const { return timeLabel_; }
  QList<PaneButton*> resultSetButtons() const { return resultSetButtons_; }
  PaneButton* resultsButton() const { return resultsButton_; }
  PaneButton* messagesButton() const { return messagesButton_; }
  QToolButton* exportButton() const { return exportButton_; }
  ResultsGrid* grid() const { return grid_; }
  MessagesPane* messagesPane() const { return messages_; }
  ErrorDetailView* errorView() const { return error_; }

 private:
  void render();
  void rebuildResultSetButtons(int count);

  std::optional<TabSnapshot> tab_;
  bool shown_ = false;                  // a tab state has been given before
  std::optional<qsizetype> lastCount_;  // the tab's result count, none without a tab
  int selectedPane_ = 0;
  int selectedResultSet_ = 0;
  Content content_ = Content::NoTab;

  FileDialogs* dialogs_ = nullptr;
  std::function<void(const QString&)> reportFailure_;

  PaneButton* resultsButton_;
  PaneButton* messagesButton_;
  QWidget* counts_;
  QLabel* rowsLabel_;
  QLabel* timeLabel_;
  QWidget* setSeparator_;
  QHBoxLayout* setButtonsLayout_;
  QList<PaneButton*> resultSetButtons_;
  QToolButton* exportButton_;
  QStackedWidget* stack_;
  QWidget* noTab_;
  QWidget* executing_;
  ErrorDetailView* error_;
  ResultsGrid* grid_;
  MessagesPane* messages_;
  QWidget* hint_;
};

}  // namespace marlix::app

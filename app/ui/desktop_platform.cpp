/*
 * Implements the desktop dialogs and URL opener over Qt widgets. Each message box and file panel
 * is made on the heap, parented to the stored window, deleted when it closes and opened
 * window-modally, and it reports its answer through the caller's callback instead of a return
 * value. The two file panels share runFileDialog, which sends exactly one answer per panel, and
 * nameFilters turns their suffix lists into a single filter.
 */
#include "app/ui/desktop_platform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

namespace marlix::app {
namespace {

// Makes one filter that holds every suffix: {"csv", "tsv"} gives "CSV, TSV (*.csv *.tsv)". An
// empty list gives an empty string, so the panel gets no filter.
QString nameFilters(const QStringList& suffixes) {
  QStringList patterns;
  for (const QString& s : suffixes) patterns.append(QStringLiteral("*.") + s);
  return patterns.isEmpty()
             ? QString()
             : QStringLiteral("%1 (%2)").arg(suffixes.join(QStringLiteral(", ")).toUpper(),
                                             patterns.join(QLatin1Char(' ')));
}

// Opens `dialog` window-modally and calls `done` once with its outcome.
void runFileDialog(QFileDialog* dialog, const FileDialogs::Done& done) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The desktop's own panel may go through a portal on the session bus; the
  // Qt panel behaves the same everywhere.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  // Both handlers share this flag, so only the first signal answers. On acceptance fileSelected
  // comes before finished, and finished then finds the flag set and does nothing. A cancelled
  // panel only emits finished, which gives nullopt.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [done, answered](const QString& path) {
                     if (*answered) return;
                     *answered = true;
                     done(path);
                   });
  QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
    if (*answered) return;
    *answered = true;
    done(std::nullopt);
  });
  // open() returns at once; `done` runs later from the event loop.
  dialog->open();
}

}  // namespace

void WidgetDialogs::confirm(const Confirmation& confirmation, std::function<void(bool)> done) {
  auto* box = new QMessageBox(QMessageBox::Warning, confirmation.title, confirmation.message,
                              QMessageBox::NoButton, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  QPushButton* action = box->addButton(confirmation.action, QMessageBox::DestructiveRole);
  // Cancel is both the default and the escape button, so neither Return nor Escape confirms the
  // destructive action.
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // The answer is true only when the action button was the one clicked. Escape, Cancel or closing
  // the box gives false.
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, action, done](int) { done(box->clickedButton() == action); });
  box->open();
}

void WidgetDialogs::alert(const QString& title, const QString& message) {
  // No callback: the box only informs and is deleted when it closes.
  auto* box = new QMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

void WidgetFileDialogs::chooseSaveFile(const FileRequest& request, Done done) {
  auto* dialog =
      new QFileDialog(window_, request.title, QDir::homePath(), nameFilters(request.suffixes));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // The first suffix is the default, so a name typed without a suffix gets it added.
  if (!request.suffixes.isEmpty()) dialog->setDefaultSuffix(request.suffixes.first());
  if (!request.suggestedName.isEmpty()) dialog->selectFile(request.suggestedName);
  runFileDialog(dialog, done);
}

void WidgetFileDialogs::chooseOpenFile(const FileRequest& request, Done done) {
  auto* dialog =
      new QFileDialog(window_, request.title, QDir::homePath(), nameFilters(request.suffixes));
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // ExistingFile accepts only a file that already exists.
  dialog->setFileMode(QFileDialog::ExistingFile);
  runFileDialog(dialog, done);
}

bool DesktopUrlOpener::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool DesktopUrlOpener::revealFile(const QString& path) {
  // Opens the folder that contains the path; it does not select the file. The result is whether
  // that opening succeeded.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace marlix::app

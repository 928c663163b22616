/*
 * Writes a shell script named launchctl into a temporary folder and lets tests steer and inspect
 * it through plain files in that folder. The script appends its arguments to calls.log, takes its
 * exit code from `<command>.code` when that file exists, and keeps a `loaded` marker that a
 * successful load creates and unload removes. The C++ methods only write those control files and
 * read the log and plist snapshots back.
 */
#include "tests/app/services/stub_launcher.h"

#include <QFile>

namespace marlix::app::testing {

namespace {

// Load snapshots its third argument and unload its second; cp errors are discarded, so a missing
// source leaves the earlier snapshot. Any other first argument exits 64.
constexpr const char* kScript = R"SH(#!/bin/sh
dir="$(dirname "$0")"
printf '%s\n' "$*" >> "$dir/calls.log"
code() { if [ -f "$dir/$1.code" ]; then cat "$dir/$1.code"; else echo "$2"; fi; }
case "$1" in
  print)
    if [ -f "$dir/loaded" ]; then
      [ -f "$dir/print.out" ] && cat "$dir/print.out"
      exit "$(code print 0)"
    else exit "$(code print 113)"; fi ;;
  load)
    cp "$3" "$dir/last-load.plist" 2>/dev/null
    c="$(code load 0)"
    [ "$c" = 0 ] && touch "$dir/loaded"
    exit "$c" ;;
  unload)
    cp "$2" "$dir/last-unload.plist" 2>/dev/null
    rm -f "$dir/loaded"
    exit "$(code unload 0)" ;;
esac
exit 64
)SH";

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

StubLauncher::StubLauncher() {
  QFile script(path());
  if (script.open(QIODevice::WriteOnly)) {
    script.write(kScript);
    script.close();
    // Owner execute permission lets path() be run directly as a program.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
}

QString StubLauncher::path() const { return dir_.filePath(QStringLiteral("launchctl")); }

QStringList StubLauncher::calls() const {
  QStringList lines = QString::fromUtf8(readAll(dir_.filePath(QStringLiteral("calls.log"))))
                          .split(QLatin1Char('\n'));
  // The log ends with a newline, so splitting leaves a trailing empty element; a missing log reads
  // as empty and yields an empty list.
  lines.removeAll(QString());
  return lines;
}

void StubLauncher::clearCalls() { QFile::remove(dir_.filePath(QStringLiteral("calls.log"))); }

void StubLauncher::setCode(const QString& command, int code) {
  QFile file(dir_.filePath(command + QStringLiteral(".code")));
  if (file.open(QIODevice::WriteOnly)) file.write(QByteArray::number(code));
}

void StubLauncher::setPrinted(const QByteArray& text) {
  QFile file(dir_.filePath(QStringLiteral("print.out")));
  if (file.open(QIODevice::WriteOnly)) file.write(text);
}

QByteArray StubLauncher::snapshotOfLast(const QString& command) const {
  return readAll(dir_.filePath(QStringLiteral("last-") + command + QStringLiteral(".plist")));
}

}  // namespace marlix::app::testing

/*
 * Checks for a newer build of the application. A check fetches the delegate's feed address over
 * HTTPS; parseAppcast reads the XML reply into the release with the highest build; finish compares
 * that build with the running one and reports through Dialogs, offering the release's page through
 * UrlOpener when it is newer. checking_ is set while a fetch is outstanding and cleared in finish,
 * so checks never overlap. Callbacks hold a QPointer, so nothing runs on a destroyed updater.
 */
#include "app/platform/app_updater.h"

#include "app/core/strict_int.h"
#include "app/core/white_space.h"

#include <QPointer>
#include <QXmlStreamReader>

namespace marlix::app {

// Every release needs a build and a page, or the whole appcast fails. Children of a release other
// than version, build and page are read and ignored, and children of the appcast other than
// release are skipped.
Result<std::optional<AppcastRelease>> parseAppcast(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  std::optional<AppcastRelease> best;
  if (!reader.readNextStartElement() || reader.name() != QLatin1String("appcast")) {
    return err(QStringLiteral("The appcast is not an appcast document."));
  }
  while (reader.readNextStartElement()) {
    if (reader.name() != QLatin1String("release")) {
      reader.skipCurrentElement();
      continue;
    }
    AppcastRelease release;
    bool haveBuild = false;
    bool havePage = false;
    while (reader.readNextStartElement()) {
      const QString name = reader.name().toString();
      const QString text = trimWhiteSpace(reader.readElementText());
      if (name == QLatin1String("version")) {
        release.version = text;
      } else if (name == QLatin1String("build")) {
        // The build text must be a whole number, such as "42"; one bad build refuses the whole
        // appcast rather than skipping that release.
        const auto build = parseStrictInt64(text);
        if (!build)
          return err(QStringLiteral("The appcast holds a build that is not a whole number."));
        release.build = *build;
        haveBuild = true;
      } else if (name == QLatin1String("page")) {
        release.page = QUrl(text, QUrl::StrictMode);
        havePage = true;
      }
    }
    if (!haveBuild || !havePage)
      return err(QStringLiteral("The appcast lists a release without build or page."));
    // The comparison is strictly greater, so with builds 42, 43, 43 the first 43 listed stays the
    // best.
    if (!best || release.build > best->build) best = release;
  }
  // A reader error is reported even when some releases were already read before it.
  if (reader.hasError())
    return err(QStringLiteral("The appcast cannot be read: ") + reader.errorString());
  return best;
}

AppUpdater::AppUpdater(FrameworkUpdateDelegate* delegate, const BuildInfo* buildInfo,
                       Dialogs* dialogs, UrlOpener* urlOpener, FetchOptions options,
                       QObject* parent)
    : QObject(parent),
      delegate_(delegate),
      buildInfo_(buildInfo),
      dialogs_(dialogs),
      urlOpener_(urlOpener),
      options_(std::move(options)) {}

// Only records the call; checks begin from checkForUpdatesUserInitiated.
void AppUpdater::start() { started_ = true; }

void AppUpdater::checkForUpdatesUserInitiated() {
  // A second request while a fetch is pending is dropped until finish clears the flag.
  if (checking_) return;
  checking_ = true;
  const QUrl url = delegate_->feedURL();
  // The account's credentials ride in the address; it is shown without them.
  const QUrl shown = url.adjusted(QUrl::RemoveUserInfo);
  QPointer<AppUpdater> self(this);
  httpsFetch(network_, url, QByteArray(), options_, nullptr, this,
             [self, shown](FetchOutcome outcome) {
               // The fetch may finish after this updater is gone; the QPointer then turns the
               // callback into nothing.
               if (self) self->finish(outcome, shown);
             });
}

void AppUpdater::finish(const FetchOutcome& outcome, const QUrl& shownUrl) {
  checking_ = false;
  const QString title = QStringLiteral("Update Error");
  const QString address = shownUrl.toString(QUrl::FullyEncoded);
  // The branches run from transport failure to HTTP status to appcast content, so each alert names
  // the first thing that went wrong.
  if (!outcome.failure.isEmpty()) {
    dialogs_->alert(title, QStringLiteral("The app update check failed: ") + address +
                               QStringLiteral("\n") + outcome.failure);
  } else if (!outcome.ok()) {
    dialogs_->alert(title, QStringLiteral("The app update check returned HTTP ") +
                               QString::number(outcome.status.value_or(0)) + QStringLiteral(": ") +
                               address);
  } else if (auto appcast = parseAppcast(outcome.body); !appcast) {
    dialogs_->alert(title, appcast.error());
  } else {
    // An unreadable running build counts as 0, so any release with a positive build is offered.
    // With running build 42, a release of build 42 is up to date and build 43 is offered.
    const qint64 running = parseStrictInt64(buildInfo_->build()).value_or(0);
    const std::optional<AppcastRelease>& release = *appcast;
    if (!release || release->build <= running) {
      dialogs_->alert(QStringLiteral("You're up to date"),
                      QStringLiteral("MarlixSQL ") + buildInfo_->version() +
                          QStringLiteral(" (build ") + QString::number(running) +
                          QStringLiteral(") is the newest version."));
    } else {
      const QUrl page = release->page;
      QPointer<AppUpdater> self(this);
      dialogs_->confirm(
          Confirmation{QStringLiteral("Update Available"),
                       QStringLiteral("MarlixSQL ") + release->version +
                           QStringLiteral(" (build ") + QString::number(release->build) +
                           QStringLiteral(") is available."),
                       QStringLiteral("Open Download Page")},
          [self, page](bool confirmed) {
            // Only web pages are handed to the desktop, never a file or a program.
            if (self && confirmed &&
                (page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http")))
              self->urlOpener_->openUrl(page);
          });
    }
  }
  // Emitted on every path, and before the user answers the confirmation, since confirm returns at
  // once.
  emit checkFinished();
}

}  // namespace marlix::app

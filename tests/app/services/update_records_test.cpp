// The release record, read from files that Python's json module writes,
// its validation, the file-name fallbacks, availability with and without an
// installed-server stamp, and the error texts.
#include "app/platform/paths.h"
#include "app/services/marlix_update.h"
#include "app/services/server_install_metadata.h"
#include "app/services/update_artifact.h"
#include "app/services/update_error.h"
#include "tests/app/harness/python_runner.h"
#include "tests/app/harness/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace marlix::app {
namespace {

using testing::runPython;

// One file per case in sys.argv[1], named after the case.
constexpr const char* kMakeRecords = R"PY(
import copy, json, os, sys
out = sys.argv[1]
D1, D2 = "a" * 64, "0123456789abcdef" * 4
top = {
    "version": "1.4.0", "build": 42, "channel": "stable",
    "published_at": "2026-03-01T09:30:00Z", "minimum_macos": "13.0",
    "dmg_url": "https://updates.example.com/MarlixSQL-1.4.0.dmg",
    "pkg_url": "https://updates.example.com/MarlixSQL-Server-1.4.0.pkg",
    "release_notes_url": "https://updates.example.com/notes/1.4.0",
    "sha256": {"dmg": D1, "pkg": D2},
}
per = {k: v for k, v in top.items() if k not in ("dmg_url", "pkg_url", "sha256")}
per["app"] = {"version": "1.4.1", "build": 43, "url": "https://cdn.example.com/app.dmg", "sha256": D1}
per["server"] = {"version": "1.4.2", "build": 44, "url": "https://cdn.example.com/server.pkg", "sha256": D2}
def case(name, base, change=None, raw=None):
    doc = copy.deepcopy(base)
    if change: change(doc)
    with open(os.path.join(out, name), "w", encoding="utf-8") as f:
        f.write(raw if raw is not None else json.dumps(doc, ensure_ascii=False))
def drop(*keys):
    def change(d):
        for k in keys: d.pop(k, None)
    return change
def put(path, value):
    def change(d):
        t = d
        for k in path[:-1]: t = t[k]
        t[path[-1]] = value
    return change
def both(*changes):
    def change(d):
        for c in changes: c(d)
    return change
case("top_level", top)
case("per_package", per)
case("no_app_url_and_broken_server", top, both(drop("dmg_url", "pkg_url"), put(["sha256", "pkg"], "")))
case("no_server_url", top, drop("pkg_url"))
case("dmg_url_null", top, put(["dmg_url"], None))
case("app_digest_empty_sha_object_present", per, both(put(["app", "sha256"], ""), put(["sha256"], {"dmg": D1, "pkg": D2})))
case("upper_case_digest", top, put(["sha256", "dmg"], D2.upper()))
case("digest_with_spaces", top, put(["sha256", "dmg"], "  " + D1 + " \n"))
case("digest_63", top, put(["sha256", "pkg"], D1[:63]))
case("digest_65", top, put(["sha256", "pkg"], D1 + "a"))
case("digest_not_hex", top, put(["sha256", "pkg"], D1[:63] + "g"))
case("no_digests", top, drop("sha256"))
case("unknown_key", top, put(["notes"], {"anything": [1, 2]}))
case("build_string", top, put(["build"], "42"))
case("build_fraction", top, put(["build"], 42.5))
case("build_whole_float", top, put(["build"], 42.0))
case("build_max", top, put(["build"], 2**63 - 1))
case("build_min", top, put(["build"], -2**63))
case("build_over", top, put(["build"], 2**63))
case("build_null", top, put(["build"], None))
case("channel_missing", top, drop("channel"))
case("date_without_zone", top, put(["published_at"], "2026-03-01T09:30:00"))
case("date_with_fraction_and_offset", top, put(["published_at"], "2026-03-01T09:30:00.125+02:00"))
case("date_only", top, put(["published_at"], "2026-03-01"))
case("notes_url_empty", top, put(["release_notes_url"], ""))
case("notes_url_relative", top, put(["release_notes_url"], "/notes"))
case("notes_url_bad", top, put(["release_notes_url"], "https://exa mple.com/x"))
case("dmg_url_number", top, put(["dmg_url"], 5))
case("nested_app_without_digest", per, lambda d: d["app"].pop("sha256"))
case("checksums_without_pkg", top, lambda d: d["sha256"].pop("pkg"))
case("app_not_object", per, put(["app"], "x"))
case("top_level_array", top, raw="[]")
case("not_json", top, raw="{\"version\": ")
)PY";

class RecordTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const auto run = runPython(QString::fromUtf8(kMakeRecords), {dir_.path()});
    ASSERT_TRUE(run.ok()) << run.err.toStdString();
  }
  Result<MarlixUpdate> read(const char* name) const {
    QFile file(dir_.filePath(QString::fromLatin1(name)));
    if (!file.open(QIODevice::ReadOnly)) return err(QStringLiteral("no case file"));
    return MarlixUpdate::fromJson(file.readAll());
  }
  QTemporaryDir dir_;
};

const QString kInvalid = QStringLiteral("The update feed is invalid: ");

TEST_F(RecordTable, ReadsAndValidatesEachCase) {
  const QString ok = QStringLiteral("ok");
  const QString readError = QStringLiteral("reading fails");
  const struct {
    const char* name;
    QString outcome;
  } cases[] = {
      {"top_level", ok},
      {"per_package", ok},
      {"no_app_url_and_broken_server", kInvalid + "App update URL is missing."},
      {"no_server_url", kInvalid + "Server package URL is missing."},
      {"dmg_url_null", kInvalid + "App update URL is missing."},
      {"app_digest_empty_sha_object_present",
       kInvalid + "The app SHA-256 digest is missing or invalid."},
      {"upper_case_digest", ok},
      {"digest_with_spaces", ok},
      {"digest_63", kInvalid + "The server SHA-256 digest is missing or invalid."},
      {"digest_65", kInvalid + "The server SHA-256 digest is missing or invalid."},
      {"digest_not_hex", kInvalid + "The server SHA-256 digest is missing or invalid."},
      {"no_digests", kInvalid + "The app SHA-256 digest is missing or invalid."},
      {"unknown_key", ok},
      {"build_string", readError},
      {"build_fraction", readError},
      {"build_whole_float", ok},
      {"build_max", ok},
      {"build_min", ok},
      {"build_over", readError},
      {"build_null", readError},
      {"channel_missing", readError},
      {"date_without_zone", readError},
      {"date_with_fraction_and_offset", ok},
      {"date_only", readError},
      {"notes_url_empty", readError},
      {"notes_url_relative", readError},
      {"notes_url_bad", readError},
      {"dmg_url_number", readError},
      {"nested_app_without_digest", readError},
      {"checksums_without_pkg", readError},
      {"app_not_object", readError},
      {"top_level_array", readError},
      {"not_json", readError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = read(c.name);
    if (!record) {
      EXPECT_EQ(c.outcome, readError) << record.error().toStdString();
      EXPECT_FALSE(record.error().isEmpty());
      continue;
    }
    auto valid = record->validate();
    EXPECT_EQ(valid ? ok : valid.error().errorDescription(), c.outcome);
  }
}

TEST_F(RecordTable, KeepsValuesExactly) {
  auto top = read("top_level");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->appBuild(), 42);
  EXPECT_EQ(top->serverBuild(), 42);
  EXPECT_EQ(top->appURL(), QUrl("https://updates.example.com/MarlixSQL-1.4.0.dmg"));
  EXPECT_EQ(top->publishedAt, QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));
  EXPECT_FALSE(top->app.has_value());

  auto per = read("per_package");
  ASSERT_TRUE(per);
  EXPECT_EQ(per->appURL(), QUrl("https://cdn.example.com/app.dmg"));
  EXPECT_EQ(per->serverURL(), QUrl("https://cdn.example.com/server.pkg"));
  EXPECT_EQ(per->appBuild(), 43);
  EXPECT_EQ(per->serverBuild(), 44);

  auto max = read("build_max");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->build, std::numeric_limits<qint64>::max());
  auto min = read("build_min");
  ASSERT_TRUE(min);
  EXPECT_EQ(min->build, std::numeric_limits<qint64>::min());

  auto fraction = read("date_with_fraction_and_offset");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(fraction->publishedAt, QDateTime(QDate(2026, 3, 1), QTime(7, 30, 0, 125), Qt::UTC));

  // What the writer emits reads back as the same record.
  auto again = MarlixUpdate::fromJson(per->toJson());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *per);

  // The digest is handed on as stored, untrimmed.
  auto spaced = read("digest_with_spaces");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(artifactSHA256(UpdateArtifact::app, *spaced), QString("  " + QString(64, 'a') + " \n"));
}

MarlixUpdate baseRecord() {
  MarlixUpdate u;
  u.version = QStringLiteral("1.4.0");
  u.build = 42;
  u.releaseNotesURL = QUrl(QStringLiteral("https://example.com/notes"));
  return u;
}

UpdateFeedArtifact artifact(const QString& version, qint64 build, const QString& url,
                            std::optional<QString> filename = std::nullopt) {
  return UpdateFeedArtifact{version, build, QUrl(url), QString(64, 'a'), filename};
}

TEST(UpdateRecord, FileNameFallbacks) {
  MarlixUpdate bare = baseRecord();
  EXPECT_EQ(bare.appFilename(), "MarlixSQL-1.4.0-42.dmg");
  EXPECT_EQ(bare.serverFilename(), "MarlixSQL-Server-1.4.0.pkg");

  MarlixUpdate urls = baseRecord();
  urls.dmgURL = QUrl(QStringLiteral("https://example.com/dl/App-2.0.dmg"));
  urls.pkgURL = QUrl(QStringLiteral("https://example.com/dl/Server%20Package.pkg"));
  EXPECT_EQ(urls.appFilename(), "App-2.0.dmg");
  EXPECT_EQ(urls.serverFilename(), "Server Package.pkg");
  // With a per-package member the top-level URL still names the file...
  urls.app =
      artifact(QStringLiteral("2.0"), 50, QStringLiteral("https://cdn.example.com/other.dmg"));
  EXPECT_EQ(urls.appFilename(), "App-2.0.dmg");
  // ...unless the member carries a name, even an empty one.
  urls.app->filename = QString();
  EXPECT_EQ(urls.appFilename(), "");

  MarlixUpdate members = baseRecord();
  members.app =
      artifact(QStringLiteral("2.0"), 50, QStringLiteral("https://cdn.example.com/a.dmg"));
  members.server =
      artifact(QStringLiteral("3.1"), 60, QStringLiteral("https://cdn.example.com/s.pkg"));
  // The app's name carries its build, the server's does not.
  EXPECT_EQ(members.appFilename(), "MarlixSQL-2.0-50.dmg");
  EXPECT_EQ(members.serverFilename(), "MarlixSQL-Server-3.1.pkg");
  members.server->filename = QStringLiteral("custom.pkg");
  EXPECT_EQ(members.serverFilename(), "custom.pkg");
}

TEST(UpdateRecord, AvailabilityAndSummary) {
  MarlixUpdate u = baseRecord();
  u.app = artifact(QStringLiteral("1.4.0"), 42, QStringLiteral("https://e.com/a.dmg"));
  u.server = artifact(QStringLiteral("2.0.0"), 7, QStringLiteral("https://e.com/s.pkg"));
  const struct {
    qint64 running;
    std::optional<qint64> installed;
    bool available;
    QString summary;
  } cases[] = {
      {41, 7, true, "MarlixSQL 1.4.0 build 42 is available"},
      {41, 100, true, "MarlixSQL 1.4.0 build 42 is available"},
      {42, 7, false, "Update available"},
      {43, 6, true, "Server package 2.0.0 build 7 is available"},
      {42, std::nullopt, true, "Server package 2.0.0 build 7 is available"},
      {-5, std::nullopt, true, "MarlixSQL 1.4.0 build 42 is available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running);
    EXPECT_EQ(u.isAvailable(c.running, c.installed), c.available);
    EXPECT_EQ(u.availableSummary(c.running, c.installed), c.summary);
  }
  // Without a stamp a server build of 0 or less counts only through the app.
  u.server->build = 0;
  EXPECT_FALSE(u.isAvailable(42, std::nullopt));
  EXPECT_TRUE(u.isAvailable(41, std::nullopt));
  // Top-level builds stand in for missing members.
  MarlixUpdate top = baseRecord();
  EXPECT_EQ(top.availableSummary(42, 41), "Server package 1.4.0 build 42 is available");
}

TEST(UpdateRecord, ArtifactSelection) {
  MarlixUpdate u = baseRecord();
  auto missing = artifactURL(UpdateArtifact::server, u);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().errorDescription(), kInvalid + "Server package URL is missing.");
  EXPECT_EQ(artifactSHA256(UpdateArtifact::app, u), "");
  u.sha256 = UpdateChecksums{QStringLiteral("d"), QStringLiteral("p")};
  EXPECT_EQ(artifactSHA256(UpdateArtifact::server, u), "p");
  u.server = artifact(QStringLiteral("1"), 1, QStringLiteral("https://e.com/s.pkg"));
  EXPECT_EQ(artifactSHA256(UpdateArtifact::server, u), QString(64, 'a'));
  EXPECT_EQ(artifactSHA256(UpdateArtifact::app, u), "d");
}

TEST(UpdateRecord, ErrorTexts) {
  const QUrl feed(QStringLiteral("https://user:secret@updates.example.com/updates/latest.json"));
  EXPECT_EQ(UpdateError::badResponse("update feed", feed, std::nullopt).errorDescription(),
            "The update feed request failed: https://updates.example.com/updates/latest.json");
  EXPECT_EQ(UpdateError::badResponse("server package", feed, 401).errorDescription(),
            "The server package request returned HTTP 401: "
            "https://updates.example.com/updates/latest.json");
  EXPECT_EQ(UpdateError::invalidFeed("x").errorDescription(), "The update feed is invalid: x");
  EXPECT_EQ(UpdateError::checksumMismatch().errorDescription(),
            "The downloaded update did not match the expected checksum.");
}

class InstallStamp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prefix_.isValid());
    Paths::setSystemPrefix(prefix_.path());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ServerInstallMetadata::installedMetadataURL()).path()));
  }
  void TearDown() override { Paths::reset(); }
  void writeStamp(const QByteArray& bytes) {
    QFile file(ServerInstallMetadata::installedMetadataURL());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  QTemporaryDir prefix_;
};

TEST_F(InstallStamp, AnyFailureMeansNoServer) {
  EXPECT_TRUE(ServerInstallMetadata::installedMetadataURL().startsWith(prefix_.path()));
  EXPECT_FALSE(ServerInstallMetadata::loadInstalled());
  for (const QByteArray& bytes :
       {QByteArray("not json"), QByteArray("[]"), QByteArray(R"({"version": "1"})"),
        QByteArray(R"({"version": "1", "build": "7"})"),
        QByteArray(R"({"version": "1", "build": 7, "installed_at": "yesterday"})")}) {
    writeStamp(bytes);
    EXPECT_FALSE(ServerInstallMetadata::loadInstalled()) << bytes.toStdString();
  }
  writeStamp(R"({"version": "1.4.0", "build": 7, "extra": true})");
  const auto stamp = ServerInstallMetadata::loadInstalled();
  ASSERT_TRUE(stamp);
  EXPECT_EQ(*stamp, (ServerInstallMetadata{QStringLiteral("1.4.0"), 7, std::nullopt}));
  writeStamp(R"({"version": "1.4.0", "build": 7, "installed_at": "2026-03-01T09:30:00Z"})");
  ASSERT_TRUE(ServerInstallMetadata::loadInstalled());
  EXPECT_EQ(ServerInstallMetadata::loadInstalled()->installedAt,
            QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));
}

}  // namespace
}  // namespace marlix::app

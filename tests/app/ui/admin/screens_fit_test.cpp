// Screens at their default sizes: the engine panel's actions stay whole at
// every sidebar width, long texts shorten with "…" instead of being cut
// mid-letter, and the sheets are exactly as tall as their content, so the
// spacings between their items are the layout's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QToolButton>

#include "app/ui/admin/activation_api_login_sheet.h"
#include "app/ui/admin/create_database_sheet.h"
#include "app/ui/admin/login_editor_sheet.h"
#include "app/ui/admin/login_row.h"
#include "app/ui/admin/remote_engine_detail_view.h"
#include "app/ui/admin/remote_engine_status_row.h"
#include "app/ui/admin/restore_database_sheet.h"
#include "app/ui/admin/result_banner.h"
#include "app/ui/elided_label.h"
#include "app/ui/fonts.h"
#include "app/ui/icon_button.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/state/state_fixture.h"

namespace marlix::app {
namespace {

const QString kEllipsis = QStringLiteral("\u2026");

QSharedPointer<Connection> profile(const QString& adminToken) {
  return QSharedPointer<Connection>::create(
      QUuid::createUuid(), QStringLiteral("Production engine"), QStringLiteral("db.example"), 1433,
      QStringLiteral("sa"), QStringLiteral("secret"), adminToken, QString());
}

// Shows `widget` at `width`, as tall as its layout wants there (as a
// parent's layout would make it).
void showAtWidth(QWidget& widget, int width) {
  QLayout* layout = widget.layout();
  widget.setFixedSize(width, layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                         : layout->totalSizeHint().height());
  widget.show();
  QApplication::processEvents();
}

TEST(ScreensFit, TheEnginePanelsActionsStayWholeAtEverySidebarWidth) {
  auto connection = profile(QStringLiteral("token"));
  for (int width : {150, 180, 220, 260, 300}) {
    RemoteEngineStatusRow row(nullptr, connection, nullptr);
    showAtWidth(row, width);
    const QList<QToolButton*> buttons =
        row.findChild<QWidget*>("EngineActions")->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 4);
    QRegion taken;
    for (QToolButton* button : buttons) {
      const QRect inRow(button->mapTo(&row, QPoint()), button->size());
      EXPECT_TRUE(button->isVisible()) << width << " " << button->text().toStdString();
      EXPECT_TRUE(row.rect().contains(inRow)) << width << " " << button->text().toStdString();
      EXPECT_GE(button->width(), button->sizeHint().width())
          << width << " " << button->text().toStdString();
      EXPECT_FALSE(taken.intersects(inRow)) << width << " " << button->text().toStdString();
      taken += inRow;
    }
  }
}

TEST(ScreensFit, ALoginRowsDetailsShortenWithAnEllipsisAndKeepTheirText) {
  ServerLoginObject login;
  login.name = QStringLiteral("reporting_service_account");
  login.role = QStringLiteral("developer");
  login.failedLoginCount = 2;
  login.updatedAt = QStringLiteral("2026-03-01T09:30:00Z");
  login.passwordExpiresAt = QStringLiteral("2026-09-01T09:30:00Z");
  LoginRow row(login, {});
  showAtWidth(row, 420);
  ElidedLabel* details = row.detailsLabel();
  ASSERT_TRUE(details);
  EXPECT_TRUE(details->shownText().endsWith(kEllipsis)) << details->shownText().toStdString();
  EXPECT_TRUE(details->fullText().startsWith(details->shownText().chopped(1)));
  const QStringList items{"developer", "2 failed", "updated 2026-03-01T09:30:00Z",
                          "expires 2026-09-01T09:30:00Z"};
  EXPECT_EQ(row.detailTexts(), items);
  EXPECT_EQ(details->fullText(), items.join("  "));
  EXPECT_EQ(details->toolTip(), items.join("  "));
  // The badge follows the name, whole or shortened.
  auto* name = row.findChild<ElidedLabel*>("LoginName");
  ASSERT_TRUE(name);
  EXPECT_EQ(row.badgeLabel()->x() - (name->x() + name->width()), 6);
  // The picker and the buttons keep their room.
  EXPECT_TRUE(row.rect().contains(
      QRect(row.dropButton()->mapTo(&row, QPoint()), row.dropButton()->size())));
}

// At its own size hint a label's text is whole, whatever the font's
// fractional advances; one pixel less and it shortens with "…".
TEST(ScreensFit, AnElidedLabelAtItsSizeHintShowsItsWholeText) {
  for (const char* text :
       {"carol", "alice", "tessaly_api", "MS SQL compatible", "updated 2026-03-01T09:30:00Z"}) {
    for (const QFont& font :
         {Fonts::system(12, QFont::Medium), Fonts::monospaced(10), Fonts::system(9)}) {
      ElidedLabel label(QString::fromUtf8(text), Qt::ElideRight);
      label.setFont(font);
      label.resize(label.sizeHint());
      EXPECT_EQ(label.shownText(), label.fullText()) << text;
      label.resize(label.sizeHint().width() - 1, label.height());
      EXPECT_TRUE(label.shownText().endsWith(kEllipsis)) << text;
    }
  }
}

class SheetFitTest : public testing::StateFixture {};

// Distance from the bottom of `upper` to the top of `lower`, both in `sheet`.
int gap(QWidget& sheet, QWidget* upper, QWidget* lower) {
  return lower->mapTo(&sheet, QPoint()).y() -
         (upper->mapTo(&sheet, QPoint()).y() + upper->height());
}

void expectHeaderAsDrawn(QDialog& sheet) {
  auto* title = sheet.findChild<QLabel*>("SheetTitle");
  auto* subtitle = sheet.findChild<QLabel*>("SheetSubtitle");
  ASSERT_TRUE(title && subtitle) << sheet.objectName().toStdString();
  EXPECT_EQ(gap(sheet, title, subtitle), 2) << sheet.objectName().toStdString();
  EXPECT_EQ(title->height(), title->sizeHint().height()) << sheet.objectName().toStdString();
}

TEST_F(SheetFitTest, EachSheetIsAsTallAsItsContent) {
  AppState& state = make();
  auto connection = profile(QStringLiteral("token"));
  LoginEditorSheet create(LoginEditorSheet::Mode::create(), state, connection);
  ActivationAPILoginSheet service(state, connection);
  for (PasswordSheet* sheet : std::initializer_list<PasswordSheet*>{&create, &service}) {
    sheet->show();
    QApplication::processEvents();
    expectHeaderAsDrawn(*sheet);
    auto* note = sheet->findChild<QLabel*>("SheetNote");
    ASSERT_TRUE(note);
    EXPECT_EQ(gap(*sheet, sheet->confirmField(), note), 16) << sheet->objectName().toStdString();
    EXPECT_EQ(note->height(), note->heightForWidth(note->width()))
        << sheet->objectName().toStdString();

    // A one-line message: the banner is that line and its 8-point insets, and the sheet grows by
    // it.
    const int before = sheet->height();
    sheet->showResultMessage(QStringLiteral("Login name contains unsupported characters"));
    QApplication::processEvents();
    ResultBanner* banner = sheet->banner();
    EXPECT_EQ(banner->textLabel()->height(), banner->textLabel()->fontMetrics().height());
    EXPECT_EQ(banner->height(), banner->textLabel()->height() + 16);
    EXPECT_EQ(sheet->height(), before + banner->height() + 16);
    EXPECT_EQ(gap(*sheet, sheet->confirmField(), note), 16);
    sheet->showResultMessage(std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(sheet->height(), before);
  }

  RestoreDatabaseSheet restore(&state, nullptr, nullptr, connection, QStringLiteral("sales"));
  CreateDatabaseSheet database(&state, connection);
  for (QDialog* sheet : std::initializer_list<QDialog*>{&restore, &database}) {
    sheet->show();
    QApplication::processEvents();
    expectHeaderAsDrawn(*sheet);
    QLayout* layout = sheet->layout();
    EXPECT_EQ(sheet->height(), layout->hasHeightForWidth()
                                   ? layout->totalHeightForWidth(sheet->width())
                                   : layout->totalSizeHint().height());
  }
}

}  // namespace
}  // namespace marlix::app

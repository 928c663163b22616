// The shared widgets, the theme's colours and the desktop dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/ui/desktop_platform.h"
#include "app/ui/disclosure.h"
#include "app/ui/elided_paragraph.h"
#include "app/ui/form_style.h"
#include "app/ui/icon_button.h"
#include "app/ui/marlix_divider.h"
#include "app/ui/spinner.h"
#include "app/ui/theme.h"
#include "tests/app/harness/qt_printers.h"
#include "tests/app/harness/run_until.h"

namespace marlix::app {
namespace {

using testing::runUntil;

// Each colour is compared with its red, green, blue and alpha fractions (0 to 1) within 1e-3. The
// tolerance absorbs the rounding QColor applies when it stores a fraction as an integer component,
// so 0.23 reads back as about 0.22999 rather than exactly 0.23.
TEST(Theme, ElevenColoursFromTheirComponents) {
  struct Case {
    const QColor& colour;
    double r, g, b, a;
  };
  const Case cases[] = {
      {Theme::marlixBg(), 0.02, 0.04, 0.08, 1},       {Theme::marlixSurface(), 0.05, 0.09, 0.16, 1},
      {Theme::marlixElevated(), 0.08, 0.14, 0.24, 1}, {Theme::marlixBorder(), 0.12, 0.22, 0.34, 1},
      {Theme::marlixCyan(), 0, 0.78, 1, 1},           {Theme::marlixCyanDim(), 0, 0.78, 1, 0.15},
      {Theme::marlixPurple(), 0.29, 0.1, 0.54, 1},    {Theme::marlixRed(), 1, 0.23, 0.23, 1},
      {Theme::marlixText(), 0.72, 0.87, 1, 1},        {Theme::marlixSubtext(), 0.38, 0.54, 0.72, 1},
      {Theme::marlixDimtext(), 0.22, 0.34, 0.5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.colour.redF(), c.r, 1e-3);
    EXPECT_NEAR(c.colour.greenF(), c.g, 1e-3);
    EXPECT_NEAR(c.colour.blueF(), c.b, 1e-3);
    EXPECT_NEAR(c.colour.alphaF(), c.a, 1e-3);
  }
  // Beyond the eleven constants, the palette maps the Window role to the background colour and the
  // Text role to the text colour.
  EXPECT_EQ(Theme::palette().color(QPalette::Window), Theme::marlixBg());
  EXPECT_EQ(Theme::palette().color(QPalette::Text), Theme::marlixText());
}

// The factory counts its calls, which shows the content is built lazily on the first open and then
// reused. The spy records every openChanged emission, with the new state as its first argument.
TEST(Disclosure, BuildsItsContentOnFirstOpenAndSignalsEveryChange) {
  int built = 0;
  Disclosure disclosure(new QLabel(QStringLiteral("Tables")), [&] {
    ++built;
    return new QLabel(QStringLiteral("content"));
  });
  QSignalSpy changes(&disclosure, &Disclosure::openChanged);
  disclosure.show();
  ASSERT_TRUE(runUntil([&] { return disclosure.isVisible(); }));
  EXPECT_EQ(built, 0);
  EXPECT_EQ(disclosure.content(), nullptr);
  // Showing a closed disclosure neither calls the factory nor emits.
  EXPECT_EQ(changes.count(), 0);  // the first display is no change

  disclosure.setOpen(true);
  EXPECT_EQ(built, 1);
  ASSERT_NE(disclosure.content(), nullptr);
  EXPECT_TRUE(disclosure.content()->isVisible());
  // Setting the state it already has emits nothing, so the repeated open adds no entry to the spy.
  disclosure.setOpen(true);  // no change, no signal
  disclosure.setOpen(false);
  EXPECT_FALSE(disclosure.content()->isVisible());
  disclosure.setOpen(true);
  // Reopening reuses the widget built on the first open, so the factory has still run once.
  EXPECT_EQ(built, 1);
  // A click on the header toggles, like setOpen.
  QTest::mouseClick(disclosure.label()->parentWidget(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(4, 4));
  EXPECT_FALSE(disclosure.isOpen());
  // Four entries: open, close, open, then the header click's close.
  ASSERT_EQ(changes.count(), 4);
  EXPECT_EQ(changes[0][0].toBool(), true);
  EXPECT_EQ(changes[1][0].toBool(), false);
  EXPECT_EQ(changes[2][0].toBool(), true);
  EXPECT_EQ(changes[3][0].toBool(), false);

  // The third constructor argument opens it from the start. Its content exists once it is shown,
  // and because its state never changes, nothing is emitted.
  Disclosure startsOpen(
      new QLabel(QStringLiteral("x")), [] { return new QLabel(QStringLiteral("y")); }, true);
  QSignalSpy none(&startsOpen, &Disclosure::openChanged);
  startsOpen.show();
  EXPECT_NE(startsOpen.content(), nullptr);
  EXPECT_EQ(none.count(), 0);
}

// Every line of a wrapped paragraph is drawn whole: a text of nothing but
// underscores (ink only below the baseline) leaves ink on each of its
// lines, at the sizes the sidebar uses.
TEST(ElidedParagraph, InkBelowTheBaselineIsDrawnOnEveryLine) {
  // The same check is repeated at each point size, because where a line box clips its descenders
  // depends on the font size.
  for (int points : {9, 10, 11, 13}) {
    SCOPED_TRACE(points);
    ElidedParagraph paragraph(4);
    QFont font = paragraph.font();
    font.setPointSize(points);
    paragraph.setFont(font);
    QPalette palette = paragraph.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    paragraph.setPalette(palette);
    paragraph.setAutoFillBackground(true);
    paragraph.setFullText(QStringLiteral("____ ____ ____ ____"));
    // The width fits one word and its space, plus 2 pixels of slack. A second word cannot fit, so
    // each of the four words wraps onto its own line, and the height comes from heightForWidth at
    // that width.
    const int width = paragraph.fontMetrics().horizontalAdvance(QStringLiteral("____ ")) + 2;
    paragraph.resize(width, paragraph.heightForWidth(width));
    const QStringList lines = paragraph.shownLines();
    ASSERT_EQ(lines.size(), 4);
    const QImage image = paragraph.grab().toImage();
    // The grab is split into four equal bands, one per line. Each band must hold a pixel darker
    // than mid grey (qGray below 128) on the white fill, which fails if a line's underscores are
    // clipped away.
    const int pitch = paragraph.height() / 4;
    for (int line = 0; line < 4; ++line) {
      bool ink = false;
      for (int y = line * pitch; y < (line + 1) * pitch && !ink; ++y)
        for (int x = 0; x < image.width() && !ink; ++x) ink = qGray(image.pixel(x, y)) < 128;
      EXPECT_TRUE(ink) << "line " << line;
    }
  }
}

// The accessible name follows the tool tip, both as given to the constructor and after a later
// setToolTip. The symbol name must resolve to a non-null icon.
TEST(IconButton, ToolTipIsItsAccessibleName) {
  IconButton button(QStringLiteral("arrow.clockwise"), Theme::marlixCyan(),
                    QStringLiteral("Refresh schema"));
  EXPECT_EQ(button.accessibleName(), QStringLiteral("Refresh schema"));
  button.setToolTip(QStringLiteral("Refresh logins"));
  EXPECT_EQ(button.accessibleName(), QStringLiteral("Refresh logins"));
  EXPECT_FALSE(button.icon().isNull());
}

// A scale of 0.5 gives a size hint of 8 by 8. Turning starts when the spinner is shown and stops
// when it is hidden.
TEST(Spinner, TurnsOnlyWhileVisibleAndScales) {
  Spinner spinner;
  spinner.setScale(0.5);
  EXPECT_EQ(spinner.sizeHint(), QSize(8, 8));
  EXPECT_FALSE(spinner.isTurning());
  spinner.show();
  EXPECT_TRUE(spinner.isTurning());
  spinner.hide();
  EXPECT_FALSE(spinner.isTurning());
}

// The section upper-cases its title. A form row's label is laid out at kConnectionLabelWidth,
// checked as 80 pixels once shown, and is right aligned. The secure field echoes as a password;
// the plain field echoes normally and keeps its placeholder.
TEST(FormStyle, SectionRowsAndFields) {
  FormSection section(QStringLiteral("Connection"));
  EXPECT_EQ(section.title(), QStringLiteral("CONNECTION"));
  QLineEdit* host = styledField(QStringLiteral("localhost"));
  QWidget* row = formRow(QStringLiteral("Host"), host, kConnectionLabelWidth);
  section.addContent(row);
  QLineEdit* password = styledSecureField(QStringLiteral("Required"));
  section.addContent(formRow(QStringLiteral("Password"), password, kConnectionLabelWidth));
  section.show();
  auto* label = row->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->width(), 80);
  EXPECT_TRUE(label->alignment() & Qt::AlignRight);
  EXPECT_EQ(host->placeholderText(), QStringLiteral("localhost"));
  EXPECT_EQ(host->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);

  // A divider's size hint is one pixel tall.
  MarlixDivider divider;
  EXPECT_EQ(divider.sizeHint().height(), 1);
}

// Returns the first visible message box among the top-level widgets, or null. Callers poll it with
// runUntil because the box may appear only after confirm returns.
QMessageBox* openMessageBox() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  }
  return nullptr;
}

// Each round opens the box and finds its buttons by their text. The action button must carry the
// given label with DestructiveRole, and Cancel must stand beside it. A click on either must
// deliver true or false through the callback, which is polled because it may arrive after the
// click returns.
TEST(WidgetDialogs, ConfirmationNamesTheActionBesideCancel) {
  QWidget window;
  window.show();
  WidgetDialogs dialogs(&window);
  for (bool choose : {true, false}) {
    // Fresh each round, so one round's answer cannot satisfy the next round's check.
    std::optional<bool> answer;
    dialogs.confirm(
        {QStringLiteral("Drop Database?"), QStringLiteral("This permanently deletes sales."),
         QStringLiteral("Drop Database")},
        [&](bool confirmed) { answer = confirmed; });
    QMessageBox* box = nullptr;
    ASSERT_TRUE(runUntil([&] { return (box = openMessageBox()) != nullptr; }));
    QStringList texts;
    QAbstractButton* action = nullptr;
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      texts.append(b->text());
      if (b->text() == QStringLiteral("Drop Database")) action = b;
      if (b->text() == QStringLiteral("Cancel")) cancel = b;
    }
    ASSERT_NE(action, nullptr) << texts.join(QStringLiteral(", ")).toStdString();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(box->buttonRole(action), QMessageBox::DestructiveRole);
    (choose ? action : cancel)->click();
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, choose);
  }
}

}  // namespace
}  // namespace marlix::app

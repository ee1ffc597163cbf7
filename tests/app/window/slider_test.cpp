// The parameter slider, the group header and mode buttons, the application style and the style
// sheets that dress them.
#include "startup.h"
#include "zrbuttons.h"
#include "zrqtest.h"
#include "zrslider.h"
#include "zrstyle.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace {

// NaN cannot collide with a real start value. It compares unequal even to itself, so session() has
// to look for it with std::isnan and not with ==.
const double kNone = std::numeric_limits<double>::quiet_NaN(); // the owner never sets a value

// The constructor arguments of a slider under test, small enough to travel through the test tables
// by value. The format is held as a bare pointer, so it has to be a string literal or something
// else that outlives the tables.
struct Range {
    double minimum, maximum, defaultValue;
    const char* format;
};
const Range kUnit = {0, 1, 0, "%5.2f"};
// Of the four ranges this is the one that reaches below zero, so the rows about a minus sign being
// accepted use it.
const Range kSigned = {-1, 1, 0, "%5.2f"};
const Range kBlack = {0, 4, 1, "%5.2f"};
// The format prints an integer, so the box shows no decimals although the value may have some: the
// row that types 20.5 expects the value 20.5 and the text "20".
const Range kWidth = {5, 35, 20, "%5.0d"};

// Records the value the owner would read at each report.
struct Reports {
    QVector<double> values;
    // The connection has no context object and captures this, so it lasts as long as the slider. A
    // Reports must therefore stay at its address, uncopied, for as long as the slider can still
    // report.
    explicit Reports(ZrSlider* s) {
        // The value is read inside the signal, as an owner would read it. A slider that reported
        // before storing its new value would leave the old one in the list, and session() would
        // see it.
        QObject::connect(s, &ZrSlider::sliderChanged,
                         [this](ZrSlider* from) { values << from->value(); });
    }
};

void sendKey(QWidget* w, const QString& name) {
    static const QHash<QString, int> keys = {
        {"[", Qt::Key_BracketLeft}, {"]", Qt::Key_BracketRight}, {"Right", Qt::Key_Right},
        {"Left", Qt::Key_Left},     {"PageUp", Qt::Key_PageUp},  {"Home", Qt::Key_Home},
        {"End", Qt::Key_End},       {"Return", Qt::Key_Return}};
    // A failed check returns from this helper alone. session() asks QTest::currentTestFailed()
    // after each step to stop the script.
    QVERIFY2(keys.contains(name), qPrintable(name));
    const int key = keys.value(name);
    QTest::keyClick(w, Qt::Key(key), Qt::NoModifier);
}

// One step of a scripted session: "type TEXT", "erase" (the whole text), "paste TEXT",
// "Return", "focusout", "key K" (to the slider, from where keys it ignores reach the widget),
// "wheel", "dblclick", "set X".
void runStep(ZrSlider* s, const QString& step) {
    // The argument is whatever follows the first blank, with its own blanks kept. "paste  0.7 "
    // with two blanks gives " 0.7 ", and "type 0. 7" gives "0. 7".
    const QString verb = step.section(QLatin1Char(' '), 0, 0);
    const QString arg = step.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("type")) {
        // With the old text selected, the first accepted character replaces it. If the box accepts
        // none of the characters, the old text stays, which is what the rows with letters rely on.
        s->edit()->selectAll();
        // Typing sends one key event per character, so the box can refuse a single one. The paste
        // step below hands over the whole text at once, and the rows expect a bad paste to be
        // refused as a whole.
        QTest::keyClicks(s->edit(), arg);
    } else if (verb == QLatin1String("erase")) {
        s->edit()->selectAll();
        QTest::keyClick(s->edit(), Qt::Key_Backspace);
    } else if (verb == QLatin1String("paste")) {
        QApplication::clipboard()->setText(arg);
        s->edit()->selectAll();
        QTest::keyClick(s->edit(), Qt::Key_V, Qt::ControlModifier);
    } else if (verb == QLatin1String("Return")) {
        sendKey(s->edit(), verb);
    } else if (verb == QLatin1String("focusout")) {
        // The event is sent straight to the box, so the commit on leaving is exercised without
        // depending on which widget really holds the focus.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(s->edit(), &out);
    } else if (verb == QLatin1String("key")) {
        sendKey(s->slider(), arg);
    } else if (verb == QLatin1String("wheel")) {
        const QPointF at(s->slider()->width() / 2.0, s->slider()->height() / 2.0);
        // An angle delta of 120 is one notch of an ordinary wheel, here over the middle of the
        // slider and turned away from the user.
        QWheelEvent wheel(at, s->slider()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(s->slider(), &wheel);
    } else if (verb == QLatin1String("dblclick")) {
        QTest::mouseDClick(s->caption(), Qt::LeftButton);
    } else if (verb == QLatin1String("set")) {
        s->setSliderValue(arg.toDouble());
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// The slider belongs to the parent given, so the tests do not delete it. The caption and key are
// fixed because the scripted sessions depend on the range and the format alone.
ZrSlider* makeSlider(QWidget* parent, const Range& r) {
    return new ZrSlider(parent, QStringLiteral("Overall Strength"), QStringLiteral("MST"),
                        r.minimum, r.maximum, r.defaultValue, QString::fromLatin1(r.format), false);
}

// QIcon has no comparison operator, so icons are compared by the pixels they draw at one common
// size.
QImage picture(const QIcon& icon) {
    return icon.pixmap(20, 20).toImage();
}

// A resource that cannot be opened gives a null string, and styleSheetsParse() turns that into a
// failure with its check for empty text.
QString resourceText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return styleSheetText(f.readAll());
}

// What Qt says about a style sheet it cannot use.
QStringList warnings;
// A Qt message handler is a plain function pointer and cannot capture, hence the list at file
// level. Qt reports an unusable sheet with "Could not parse ...", so the word "parse" picks these
// out of other warnings. The comparison is case-sensitive.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && text.contains(QLatin1String("parse")))
        warnings << text;
}

} // namespace

// The declaration has to stand outside the unnamed namespace and before the first use of Range as
// a table column, since addColumn and QFETCH carry the value in a QVariant.
Q_DECLARE_METATYPE(Range)

class SliderTest : public QObject {
    Q_OBJECT
private slots:
    // The application takes ownership of the style. It is set once, before the first test, so the
    // widgets of all tests are created under it.
    void initTestCase() { QApplication::setStyle(new ZrStyle); }

    // Each row is a whole session: a range, the owner's first value, the steps, and then the
    // value, box text and number of reports expected at the end. The text is compared exactly, the
    // value with the tolerance QCOMPARE uses for doubles.
    void session_data() {
        QTest::addColumn<Range>("range");
        QTest::addColumn<double>("start"); // set by the owner first, unless kNone
        QTest::addColumn<QString>("script");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("reports");

        QTest::newRow("whole numbers at the default") << kWidth << 20.0 << "" << 20.0 << "20" << 0;
        QTest::newRow("two decimals at the minimum")
            << kSigned << -1.0 << "" << -1.0 << "-1.00" << 0;
        // Before the first set, value() already answers the default, here 1, while the box is
        // still blank. An owner must not take the blank box for a zero.
        QTest::newRow("empty until the owner sets a value")
            << kBlack << kNone << "" << 1.0 << "" << 0;

        QTest::newRow("typed above the maximum moves the slider")
            << kUnit << 0.5 << "type 7|Return" << 1.0 << "1.00" << 1;
        // The 7 is limited to 1 as in the row above, but the slider already stands at position 100
        // and does not move. In this case the expected text is the plain "1", not "1.00".
        QTest::newRow("typed above the maximum at the maximum")
            << kUnit << 1.0 << "type 7|Return" << 1.0 << "1" << 1;
        QTest::newRow("typed below the minimum")
            << kSigned << 0.0 << "type -5|Return" << -1.0 << "-1.00" << 1;
        // No character gets in, so the selected "20" is untouched, and Return finds nothing edited
        // to report.
        QTest::newRow("letters typed are not taken")
            << kWidth << 20.0 << "type abc|Return" << 20.0 << "20" << 0;
        // An empty box counts as the minimum, 5. Neither the default nor the previous value, both
        // 20 here, comes back.
        QTest::newRow("an emptied box takes the minimum")
            << kWidth << 20.0 << "erase|Return" << 5.0 << "5" << 1;
        QTest::newRow("a blank typed is not taken")
            << kUnit << 0.5 << "type 0. 7|Return" << 0.7 << "0.70" << 1;
        QTest::newRow("a second point typed is not taken")
            << kUnit << 0.5 << "type 0.7.|Return" << 0.7 << "0.70" << 1;
        // The sign is dropped as it is typed and the rest stays, so the result is 0.5. Had the
        // sign been taken, -0.5 would have been limited to 0.
        QTest::newRow("no minus sign where the range has none")
            << kUnit << 0.2 << "type -0.5|Return" << 0.5 << "0.50" << 1;
        QTest::newRow("[ typed in the box steps the slider")
            << kUnit << 0.5 << "type [" << 0.4 << "0.40" << 1;
        // In binary 0.29 * 100 is 28.999999999999996, so plain truncation would give position 28
        // and the value 0.28. The next rows do the same with 0.57, which lands just under 57, and
        // 2.01, just under 201.
        QTest::newRow("0.29 typed stays 0.29")
            << kUnit << 0.5 << "type 0.29|Return" << 0.29 << "0.29" << 1;
        QTest::newRow("0.57 typed stays 0.57")
            << kUnit << 0.5 << "type 0.57|Return" << 0.57 << "0.57" << 1;
        QTest::newRow("2.01 typed stays 2.01")
            << kBlack << 1.0 << "type 2.01|Return" << 2.01 << "2.01" << 1;
        QTest::newRow("-0.29 typed stays -0.29")
            << kSigned << 0.0 << "type -0.29|Return" << -0.29 << "-0.29" << 1;
        // Typed numbers are rounded to hundredths: 0.296 becomes 0.30. A value set by the owner is
        // treated differently, as the 0.456 rows further down show.
        QTest::newRow("typed thousandths go to the nearest hundredth")
            << kUnit << 0.5 << "type 0.296|Return" << 0.3 << "0.30" << 1;
        QTest::newRow("typed thousandths at the same position")
            << kUnit << 0.3 << "type 0.296|Return" << 0.3 << "0.30" << 1;
        QTest::newRow("typed fraction on a whole-number slider")
            << kWidth << 20.0 << "type 20.5|Return" << 20.5 << "20" << 1;
        QTest::newRow("nan is not taken")
            << kWidth << 20.0 << "type nan|Return" << 20.0 << "20" << 0;
        QTest::newRow("inf is not taken")
            << kUnit << 0.5 << "type inf|Return" << 0.5 << "0.50" << 0;
        // The minus sign is allowed in this range and replaces the selected text, then the three
        // letters are refused. A lone "-" reads as 0, unlike an empty box, which gives the
        // minimum.
        QTest::newRow("of -inf only the sign is taken")
            << kSigned << 0.5 << "type -inf|Return" << 0.0 << "0.00" << 1;
        QTest::newRow("a pasted number is taken")
            << kUnit << 0.5 << "paste 0.6|Return" << 0.6 << "0.60" << 1;
        QTest::newRow("a decimal comma typed is the point")
            << kUnit << 0.5 << "type 0,7|Return" << 0.7 << "0.70" << 1;
        QTest::newRow("blanks around a pasted number are dropped")
            << kUnit << 0.5 << "paste  0.7 |Return" << 0.7 << "0.70" << 1;
        // The typed 0.2 has not been committed when ] arrives. The step has to start from it, 0.2
        // + 0.1 = 0.3, and the whole sequence makes one report, not one for the typing and another
        // for the step.
        QTest::newRow("] after a typed value steps from it")
            << kUnit << 0.5 << "type 0.2|type ]" << 0.3 << "0.30" << 1;
        // A paste is all or nothing: "0.6l" is refused entirely, although typing the same
        // characters would have kept "0.6".
        QTest::newRow("a pasted word is not taken")
            << kUnit << 0.5 << "paste 0.6l|Return" << 0.5 << "0.50" << 0;
        // value() follows the text while it is being typed, but the owner is not told until a
        // commit, and the text is not yet padded to "0.70".
        QTest::newRow("typing alone reports nothing")
            << kUnit << 0.5 << "type 0.7" << 0.7 << "0.7" << 0;
        // Return uses up the pending edit, so the focus leaving afterwards has nothing more to
        // report.
        QTest::newRow("Return then the focus leaving reports once")
            << kUnit << 0.5 << "type 0.7|Return|focusout" << 0.7 << "0.70" << 1;
        QTest::newRow("the focus leaving after typing reports")
            << kUnit << 0.5 << "type 0.7|focusout" << 0.7 << "0.70" << 1;
        QTest::newRow("the focus leaving without typing reports nothing")
            << kUnit << 0.5 << "focusout" << 0.5 << "0.50" << 0;

        // In this row and the next ones the owner sets the value, which is limited to the range
        // but makes no report. An owner may therefore set a value from its own handler without
        // calling itself again.
        QTest::newRow("set above the maximum") << kBlack << kNone << "set 5" << 4.0 << "4.00" << 0;
        QTest::newRow("set below the minimum") << kWidth << kNone << "set -3" << 5.0 << "5" << 0;
        // Printed with two decimals, -0.004 would read "-0.00". The box drops that sign, yet the
        // stored value stays -0.004. At -0.006 the rounded text is "-0.01" and the sign belongs
        // there.
        QTest::newRow("set just below zero shows no sign")
            << kSigned << kNone << "set -0.004" << -0.004 << "0.00" << 0;
        QTest::newRow("set minus zero shows no sign")
            << kSigned << kNone << "set -0" << 0.0 << "0.00" << 0;
        QTest::newRow("set just below a hundredth keeps its sign")
            << kSigned << kNone << "set -0.006" << -0.006 << "-0.01" << 0;
        QTest::newRow("set between hundredths keeps the value")
            << kUnit << kNone << "set 0.456" << 0.456 << "0.46" << 0;
        // Both 0.45 and 0.456 stand at position 45, so the slider does not move and QSlider
        // signals no change. The value and the text have to be updated all the same.
        QTest::newRow("set between hundredths from the same position")
            << kUnit << 0.45 << "set 0.456" << 0.456 << "0.46" << 0;

        // A step that is limited back to where it started still counts as an action of the user
        // and is reported.
        QTest::newRow("[ at the minimum still reports")
            << kUnit << 0.0 << "key [" << 0.0 << "0.00" << 1;
        QTest::newRow("] steps up a tenth") << kUnit << 0.5 << "key ]" << 0.6 << "0.60" << 1;
        QTest::newRow("[ stops at the minimum")
            << kSigned << -0.95 << "key [" << -1.0 << "-1.00" << 1;
        QTest::newRow("] at the maximum of whole numbers")
            << kWidth << 35.0 << "key ]" << 35.0 << "35" << 1;
        // The step is ten positions, 29 to 39. A position of 28 for 0.29 would end at 0.38.
        QTest::newRow("] after 0.29 was set") << kUnit << 0.29 << "key ]" << 0.39 << "0.39" << 1;
        // An arrow key moves one position, 0.01, and Page Up ten, 0.10. session() checks that the
        // value read at the report is the one after the step.
        QTest::newRow("right arrow reports the stepped value")
            << kUnit << 0.5 << "key Right" << 0.51 << "0.51" << 1;
        QTest::newRow("left arrow reports the stepped value")
            << kUnit << 0.5 << "key Left" << 0.49 << "0.49" << 1;
        QTest::newRow("page up reports the stepped value")
            << kUnit << 0.5 << "key PageUp" << 0.6 << "0.60" << 1;
        QTest::newRow("home goes to the minimum")
            << kSigned << 0.5 << "key Home" << -1.0 << "-1.00" << 1;
        QTest::newRow("end goes to the maximum")
            << kWidth << 20.0 << "key End" << 35.0 << "35" << 1;
        QTest::newRow("the wheel changes nothing") << kUnit << 0.5 << "wheel" << 0.5 << "0.50" << 0;
        QTest::newRow("double click restores the default")
            << kBlack << 3.0 << "dblclick" << 1.0 << "1.00" << 1;
        QTest::newRow("double click restores a whole-number default")
            << kWidth << 7.0 << "dblclick" << 20.0 << "20" << 1;
    }

    void session() {
        QFETCH(Range, range);
        QFETCH(double, start);
        QFETCH(QString, script);
        QFETCH(double, value);
        QFETCH(QString, text);
        QFETCH(int, reports);
        QWidget panel;
        ZrSlider* s = makeSlider(&panel, range);
        panel.show();
        if (!std::isnan(start)) s->setSliderValue(start);
        // Created after the start value is set, so that the count covers the script alone.
        Reports got(s);
        // Skipping empty parts makes an empty script run no step at all, which leaves the freshly
        // built slider to be checked.
        for (const QString& step : script.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            runStep(s, step);
            if (QTest::currentTestFailed()) return;
        }
        QCOMPARE(s->value(), value);
        QCOMPARE(s->edit()->text(), text);
        QCOMPARE(got.values.size(), reports);
        // What the owner reads at the report is the final value, never the one before a step.
        for (double reported : got.values) QCOMPARE(reported, value);
        // Once set, the slider stands at the value (not while the typing is unfinished).
        const bool typing = script.section(QLatin1Char('|'), -1).startsWith(QLatin1String("type"));
        // A row without a start value or script is left out too: value() is then the default 1,
        // position 100, while the slider still stands at 0. The test for typing looks at the last
        // step, so scripts ending in "type [" or "type ]" are not checked here either.
        if ((!std::isnan(start) || !script.isEmpty()) && !typing)
            QCOMPARE(s->slider()->value(), ZrSlider::positionOf(s->value()));
    }

    void construction_data() {
        QTest::addColumn<Range>("range");
        QTest::addColumn<int>("sliderMinimum");
        QTest::addColumn<int>("sliderMaximum");
        // Slider positions are hundredths of the value, so 5 to 35 becomes 500 to 3500. There 0
        // lies below the range and is raised to 500, while a default of 1 does not move the start
        // to 100.
        QTest::addColumn<int>("startPosition"); // 0 clamped into the range, whatever the default
        QTest::newRow("unit") << kUnit << 0 << 100 << 0;
        QTest::newRow("signed") << kSigned << -100 << 100 << 0;
        QTest::newRow("black level, default 1") << kBlack << 0 << 400 << 0;
        QTest::newRow("banding width") << kWidth << 500 << 3500 << 500;
    }

    void construction() {
        QFETCH(Range, range);
        QFETCH(int, sliderMinimum);
        QFETCH(int, sliderMaximum);
        QFETCH(int, startPosition);
        ZrSlider s(nullptr, QStringLiteral("Banding Width"), QStringLiteral("DSS"), range.minimum,
                   range.maximum, range.defaultValue, QString::fromLatin1(range.format), false);
        QCOMPARE(s.key(), QStringLiteral("DSS"));
        // The default is answered by value() although the slider stands elsewhere and the box is
        // empty, as the checks below show.
        QCOMPARE(s.value(), range.defaultValue);
        QCOMPARE(s.objectName(), QStringLiteral("ZrSlider"));
        QCOMPARE(s.slider()->minimum(), sliderMinimum);
        QCOMPARE(s.slider()->maximum(), sliderMaximum);
        QCOMPARE(s.slider()->value(), startPosition);
        QCOMPARE(s.slider()->orientation(), Qt::Horizontal);
        // Without tracking, QSlider holds valueChanged back while the handle is down, which fits a
        // report at release and not at each pixel of a drag.
        QVERIFY(!s.slider()->hasTracking());
        QCOMPARE(s.caption()->text(), QStringLiteral("Banding Width"));
        QCOMPARE(s.caption()->buddy(), static_cast<QWidget*>(s.slider()));
        QCOMPARE(s.caption()->font().pointSize(), 8);
        // Five characters are enough for the longest text the ranges above produce, such as
        // "-1.00".
        QCOMPARE(s.edit()->maxLength(), 5);
        QCOMPARE(s.edit()->width(), 36);
        QCOMPARE(s.edit()->font().pointSize(), 8);
        QVERIFY(s.edit()->alignment() & Qt::AlignRight);
        QVERIFY(!s.edit()->hasFrame());
        QCOMPARE(s.edit()->focusPolicy(), Qt::StrongFocus);
        QVERIFY(s.edit()->text().isEmpty());
    }

    // Every hundredth the editor offers keeps its position, whatever its binary form.
    void everyHundredthKeepsItsPosition() {
        QWidget panel;
        // The range covers both signs, and 801 values are tried, so a hundredth whose product with
        // 100 falls just short of a whole number shows up on either side of zero.
        ZrSlider* s = makeSlider(&panel, {-4, 4, 0, "%5.2f"});
        for (int k = -400; k <= 400; ++k) {
            QCOMPARE(ZrSlider::positionOf(k / 100.0), k);
            s->setSliderValue(k / 100.0);
            QCOMPARE(s->slider()->value(), k);
            QCOMPARE(s->value(), k / 100.0);
        }
        // Between hundredths the position is cut towards zero, 45 and -45, not rounded to 46. The
        // tolerance that rescues 0.29 must stay small enough to leave this as it is.
        QCOMPARE(ZrSlider::positionOf(0.456), 45);
        QCOMPARE(ZrSlider::positionOf(-0.456), -45);
    }

    void grooveClick_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("styleSheet"); // the application style sheet in place
        QTest::addColumn<bool>("jumps");
        QTest::newRow("left button") << int(Qt::LeftButton) << false << true;
        QTest::newRow("middle button") << int(Qt::MiddleButton) << false << true;
        // An application style sheet makes Qt put its own style in front of the application's. The
        // groove hint has to reach ZrStyle through it.
        QTest::newRow("left button under the style sheet") << int(Qt::LeftButton) << true << true;
        QTest::newRow("right button") << int(Qt::RightButton) << false << false;
    }

    void grooveClick() {
        QFETCH(int, button);
        QFETCH(bool, styleSheet);
        QFETCH(bool, jumps);
        if (styleSheet)
            qApp->setStyleSheet(resourceText(QStringLiteral(":/qss/zrstylesheet_win.qss")));
        QWidget panel;
        auto* layout = new QVBoxLayout(&panel);
        ZrSlider* s = makeSlider(&panel, kUnit);
        layout->addWidget(s);
        panel.resize(260, 60);
        panel.show();
        // The click position is computed from the slider's real size, which the layout has settled
        // once the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        s->setSliderValue(0.0);
        Reports got(s);
        // Three quarters along the groove should give about 0.75. The limits below leave room for
        // the width of the handle.
        const QPoint at(s->slider()->width() * 3 / 4, s->slider()->height() / 2);
        QTest::mousePress(s->slider(), Qt::MouseButton(button), Qt::NoModifier, at);
        if (jumps) {
            // Far beyond one page step (0.10) from 0: the handle went to the click.
            QVERIFY2(s->value() > 0.6 && s->value() < 0.9, qPrintable(QString::number(s->value())));
        } else {
            QCOMPARE(s->value(), 0.0);
        }
        QCOMPARE(got.values.size(), 0); // reported on release
        QTest::mouseRelease(s->slider(), Qt::MouseButton(button), Qt::NoModifier, at);
        QCOMPARE(got.values.size(), jumps ? 1 : 0);
        if (jumps) QCOMPARE(got.values.first(), s->value());
        // The sheet belongs to the application and would otherwise dress the widgets of the tests
        // that follow.
        qApp->setStyleSheet(QString());
    }

    void styleAnswersOnlyTheGrooveHint() {
        ZrStyle style;
        // The hint is a mask of mouse buttons: left is 1 and middle is 4, together 5. Right, 2, is
        // missing, which is why a right click in grooveClick() leaves the handle alone.
        QCOMPARE(style.styleHint(QStyle::SH_Slider_AbsoluteSetButtons), 5);
        for (QStyle::StyleHint h : {QStyle::SH_Slider_PageSetButtons,
                                    QStyle::SH_ToolTip_WakeUpDelay, QStyle::SH_Slider_SnapToValue})
            QCOMPARE(style.styleHint(h), style.baseStyle()->styleHint(h));
    }

    void headerClicks_data() {
        QTest::addColumn<int>("clicks");
        QTest::addColumn<bool>("open");
        QTest::newRow("one click opens the group") << 1 << true;
        QTest::newRow("a second click closes it") << 2 << false;
        QTest::newRow("a third click opens it again") << 3 << true;
    }

    void headerClicks() {
        QFETCH(int, clicks);
        QFETCH(bool, open);
        QWidget panel;
        auto* layout = new QVBoxLayout(&panel);
        auto* header = new ZrHeaderButton(&panel);
        auto* group = new QWidget(&panel);
        layout->addWidget(header);
        layout->addWidget(group);
        // As the window wires it: checkable, unchecked, the group hidden, right arrow.
        header->setCheckable(true);
        header->setIcon(QIcon(QStringLiteral(":/images/right_arrow.png")));
        header->setIconSize(QSize(10, 10));
        group->hide();
        // clicked carries the new checked state, so the group is visible exactly when the button
        // is checked, and doClicked changes the arrow to match.
        QObject::connect(header, &QToolButton::clicked, group, &QWidget::setVisible);
        QObject::connect(header, &QToolButton::clicked, header, &ZrHeaderButton::doClicked);
        panel.show();
        for (int i = 0; i < clicks; ++i) QTest::mouseClick(header, Qt::LeftButton);
        QCOMPARE(header->isChecked(), open);
        QCOMPARE(group->isVisible(), open);
        QCOMPARE(header->iconSize(), QSize(20, 20));
        const QString arrow = open ? QStringLiteral(":/images/down_arrow.png")
                                   : QStringLiteral(":/images/right_arrow.png");
        // If the resource were missing, both pictures below could be null and compare equal, so
        // the arrow is proved to exist first.
        QVERIFY(!QPixmap(arrow).isNull());
        QCOMPARE(picture(header->icon()), picture(QIcon(arrow)));
    }

    // headerClicks() tells open from closed by the picture, which means something only if the two
    // arrows really look different.
    void arrowsDiffer() {
        const QImage right = picture(QIcon(QStringLiteral(":/images/right_arrow.png")));
        const QImage down = picture(QIcon(QStringLiteral(":/images/down_arrow.png")));
        QVERIFY(!right.isNull() && !down.isNull());
        QVERIFY(right != down);
    }

    void filterButton() {
        QWidget panel;
        auto* b = new ZRFilterPushButton(&panel);
        QCOMPARE(b->size(), QSize(22, 22));
        QCOMPARE(b->minimumSize(), QSize(22, 22));
        QCOMPARE(b->maximumSize(), QSize(22, 22));
        QSignalSpy spy(b, &ZRFilterPushButton::btnClicked);
        // As in the window, the plain clicked signal is turned into btnClicked, which carries the
        // button itself, so one slot can serve several buttons and know which was pressed.
        QObject::connect(b, &QToolButton::clicked, b, &ZRFilterPushButton::onClicked);
        panel.show();
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<ZRFilterPushButton*>(), b);
    }

    void styleSheetsParse_data() {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<bool>("application"); // else set on a mode button
        QTest::newRow("application style sheet") << ":/qss/zrstylesheet_win.qss" << true;
        QTest::newRow("mode button style sheet") << ":/qss/mid.qss" << false;
    }

    void styleSheetsParse() {
        QFETCH(QString, resource);
        QFETCH(bool, application);
        const QString text = resourceText(resource);
        // An empty sheet draws no warning and would pass the check at the end without having
        // tested anything.
        QVERIFY(!text.trimmed().isEmpty());
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        QWidget panel;
        auto* layout = new QVBoxLayout(&panel);
        layout->addWidget(makeSlider(&panel, kUnit));
        auto* header = new ZrHeaderButton(&panel);
        layout->addWidget(header);
        auto* mode = new ZRFilterPushButton(&panel);
        mode->setCheckable(true);
        layout->addWidget(mode);
        if (application)
            qApp->setStyleSheet(text);
        else
            mode->setStyleSheet(text);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Qt resolves style sheets when widgets are polished and painted. Showing the panel and
        // drawing it once makes a complaint appear while the collecting handler is still
        // installed.
        panel.grab();
        // The former handler goes back before the verdict, because a failing check returns at once
        // and would leave the collector installed.
        qInstallMessageHandler(previous);
        qApp->setStyleSheet(QString());
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};

ZRQ_TEST_MAIN(SliderTest)
#include "slider_test.moc"

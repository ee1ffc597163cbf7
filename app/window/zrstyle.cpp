/*
 * Gives the application its look in three steps, style, style sheet and font, and carries on with
 * the remaining steps when a resource cannot be opened.
 */
#include "zrstyle.h"

#include "startup.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>

int ZrStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const {
    // Left or middle button: the handle jumps to the click instead of stepping a page.
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton | Qt::MiddleButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void installProgramLook(int pointSize) {
    // QApplication takes ownership of the style, so nothing here deletes it.
    QApplication::setStyle(new ZrStyle);
    QFile styleFile(QStringLiteral(":/qss/zrstylesheet_win.qss"));
    if (styleFile.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(styleSheetText(styleFile.readAll()));
    QFile fontFile(QStringLiteral(":/fonts/OpenSans-Semibold.ttf"));
    // -1 is also what Qt returns for font data it cannot load, so applicationFontFamily gets the
    // same id for both failures.
    const int fontId = fontFile.open(QIODevice::ReadOnly)
                           ? QFontDatabase::addApplicationFontFromData(fontFile.readAll())
                           : -1;
    QFont font(applicationFontFamily(fontId), pointSize, QFont::Normal, false);
    // Must precede setFont, which copies the font.
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);
}

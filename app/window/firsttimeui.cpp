/*
 * Shows a frameless start-up tour, one picture per page, with buttons to move through it and two
 * check boxes whose state is stored as soon as it changes. The page number is the shared state:
 * setSplashPixmap moves it and redraws, and the next and previous handlers then set the buttons to
 * suit the new page. That button state is what keeps the number within 1 to kPages. On the last
 * page, Close takes the place of Next and three areas of the picture open web pages.
 */
#include "firsttimeui.h"

#include "appidentity.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QPixmap pagePicture(int page) {
    // A page outside 1 to kPages falls back to the first picture, so page 0 loads
    // firsttimeui_1.png.
    const int shown = page >= 1 && page <= ZRFirstTimeUI::kPages ? page : 1;
    return QPixmap(QStringLiteral(":/images/firsttimeui_%1.png").arg(shown));
}

// Shields the page label from the border and background in the dialog's own style sheet, which has
// no selector and so reaches the child widgets too.
const char* const kBoxStyle = "border-style: none;background-color: transparent;";
// A transparent box leaves the style nothing to draw its indicator's edge and fill with, so on
// the dark bar it would vanish while unticked: the indicator gets an edge and a mark of its own.
const char* const kCheckBoxStyle =
    "QCheckBox {border-style: none;background-color: transparent;}"
    "QCheckBox::indicator {width: 12px;height: 12px;border: 1px solid rgb(221,221,221);"
    "border-radius: 2px;background-color: rgb(40,40,40);}"
    "QCheckBox::indicator:checked {image: url(:/images/checkmark.png);}";

} // namespace

ZRFirstTimeUI::ZRFirstTimeUI() : QDialog(nullptr) {
    picture = new QLabel(this);
    picture->setPixmap(pagePicture(1));

    next = new QToolButton(this);
    next->setIcon(QIcon(QStringLiteral(":/images/button-next.png")));
    next->setText(tr("Next"));
    next->setIconSize(QSize(34, 29));
    next->setFixedSize(34, 29);
    previous = new QToolButton(this);
    previous->setIcon(QIcon(QStringLiteral(":/images/button-back.png")));
    previous->setText(tr("Previous"));
    previous->setIconSize(QSize(34, 29));
    previous->setFixedSize(34, 29);
    // The tour opens on page 1, which has nothing before it; handleNext enables the button.
    previous->setEnabled(false);

    QFont buttonFont = QApplication::font();
    buttonFont.setPointSizeF(buttonFont.pointSizeF() + 1);
    closeBtn = new QToolButton(this);
    closeBtn->setText(tr("Close"));
    closeBtn->setFixedWidth(70);
    closeBtn->setMaximumHeight(29);
    closeBtn->setFont(buttonFont);
    closeBtn->setStyleSheet(QStringLiteral(
        "background-color: rgb(77,153,38);border-color: rgb(40,40,40);border-width: 1px;"
        "border-radius: 3px;border-style: solid;color: rgb(221,221,221);"));
    // Shown on the last page only, where handleNext hides Next.
    closeBtn->hide();
    skip = new QToolButton(this);
    skip->setText(tr("Skip >>"));
    skip->setFixedSize(70, 29);
    skip->setFont(buttonFont);
    skip->setStyleSheet(QStringLiteral(
        "background-color: transparent;border-color: rgb(40,40,40);border-width: 1px;"
        "border-radius: 3px;border-style: solid;color: rgb(221,221,221);"));
    connect(next, &QToolButton::clicked, this, &ZRFirstTimeUI::handleNext);
    connect(previous, &QToolButton::clicked, this, &ZRFirstTimeUI::handlePrev);
    connect(closeBtn, &QToolButton::clicked, this, &ZRFirstTimeUI::handleExit);
    connect(skip, &QToolButton::clicked, this, &ZRFirstTimeUI::handleExit);

    QSettings settings;
    dontShow = new QCheckBox(tr("Don't show again at startup"), this);
    // True under this key means the box is ticked, so it stands for "don't show again" although
    // the key's name reads the other way round.
    dontShow->setChecked(settings.value(QStringLiteral("ZR_SHOW_FIRST_TIME_UI"), false).toBool());
    dontShow->setStyleSheet(QString::fromLatin1(kCheckBoxStyle));
    // Connected after the stored state is set, so that opening the dialog writes nothing back.
    connect(dontShow, &QCheckBox::stateChanged, this, &ZRFirstTimeUI::handleCheckBox);
    usageData = new QCheckBox(tr("Allow collection of anonymous usage data"), this);
    usageData->setStyleSheet(QString::fromLatin1(kCheckBoxStyle));
    // Ticked when no choice has been stored. As the signal is connected afterwards, that default
    // is not written until the user changes the box.
    usageData->setChecked(
        settings.value(QStringLiteral("ALLOW_COLLECT_USAGE_DATA"), true).toBool());
    connect(usageData, &QCheckBox::toggled, this, &ZRFirstTimeUI::onCollectUsageDataChanged);

    // pageText reads the page member already, so it has to start at 1 to agree with the picture
    // set above.
    pageLabel = new QLabel(pageText(), this);
    pageLabel->setFont(buttonFont);
    pageLabel->setStyleSheet(QString::fromLatin1(kBoxStyle));

    auto* bottom = new QFrame(this);
    bottom->setFixedHeight(60);
    bottom->setStyleSheet(QStringLiteral("background-color: #444444;border: none;"));
    buttonRow = new QHBoxLayout(bottom);
    buttonRow->setAlignment(Qt::AlignVCenter);
    buttonRow->setSpacing(0);
    buttonRow->setContentsMargins(10, 8, 10, 8);
    buttonRow->addWidget(skip);
    buttonRow->addSpacing(4);
    buttonRow->addWidget(dontShow);
    buttonRow->addSpacing(10);
    buttonRow->addWidget(usageData);
    buttonRow->addStretch();
    buttonRow->addWidget(pageLabel);
    buttonRow->addSpacing(10);
    buttonRow->addWidget(previous);
    buttonRow->addSpacing(4);
    // Next and Close are neighbours at the end of the row; as one of them is hidden at any time,
    // they appear to share one place.
    buttonRow->addWidget(next);
    buttonRow->addWidget(closeBtn);

    column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignCenter);
    column->addWidget(picture);
    column->addWidget(bottom);
    column->addStretch();

    setWindowModality(Qt::ApplicationModal);
    // Without a frame there is no title bar to close the window by, so Skip has to stay available
    // on every page.
    setWindowFlags(Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral("border-style: inset;border-width: 1px;border-radius: 0px;"
                                 "border-color: rgb(40,40,40);padding: 2px;"
                                 "background-color: #808080;"));
}

QString ZRFirstTimeUI::pageText() const {
    return QString::number(page) + tr(" of ") + QString::number(kPages);
}

// Moves by one page without checking the range. The callers guard it by disabling Next on the last
// page and Previous on the first, so a new caller must do the same.
void ZRFirstTimeUI::setSplashPixmap(bool forward) {
    page += forward ? 1 : -1;
    picture->setPixmap(pagePicture(page));
    pageLabel->setText(pageText());
    // Paints the new number at once instead of waiting for the event loop.
    pageLabel->repaint();
}

void ZRFirstTimeUI::handleNext() {
    setSplashPixmap(true);
    // Tested after the move: stepping from kPages - 1 to kPages makes it true, which hides Next
    // and shows Close.
    const bool last = page >= kPages;
    next->setEnabled(!last);
    next->setVisible(!last);
    // After a step forward the page is at least 2, so there is a page to go back to.
    previous->setEnabled(true);
    closeBtn->setEnabled(true);
    closeBtn->setVisible(last);
}

void ZRFirstTimeUI::handlePrev() {
    setSplashPixmap(false);
    next->setEnabled(true);
    next->show();
    // Going back from page 2 lands on page 1 and disables the button again.
    previous->setEnabled(page > 1);
    closeBtn->setEnabled(true);
    // A step back leaves the last page, so Close gives way to Next.
    closeBtn->hide();
}

void ZRFirstTimeUI::handleExit() {
    // Comes before close, because closing a QDialog that is still visible rejects it. Skip and
    // Close both end here, so the result does not tell them apart.
    accept();
    close();
}

void ZRFirstTimeUI::handleCheckBox(int) {
    // Stored on each change and not on exit, so the choice holds however the dialog is left.
    QSettings().setValue(QStringLiteral("ZR_SHOW_FIRST_TIME_UI"),
                         dontShow->checkState() == Qt::Checked);
}

void ZRFirstTimeUI::onCollectUsageDataChanged(bool checked) {
    QSettings().setValue(QStringLiteral("ALLOW_COLLECT_USAGE_DATA"), checked);
}

void ZRFirstTimeUI::openUserGuideLink() {
    // mousePressEvent does not look at the page, so each of the three link methods makes this test
    // itself; on earlier pages a click in the same area does nothing.
    if (page == kPages)
        QDesktopServices::openUrl(QUrl(QStringLiteral(ZRQ_SUPPORT_SITE "/quenvar/usersguide")));
}

void ZRFirstTimeUI::openTutorialsLink() {
    if (page == kPages)
        QDesktopServices::openUrl(QUrl(QStringLiteral(ZRQ_SUPPORT_SITE "/tutorials/quenvar.html")));
}

void ZRFirstTimeUI::openVideosLink() {
    if (page == kPages) QDesktopServices::openUrl(QUrl(QStringLiteral(ZRQ_VIDEO_SEARCH)));
}

// Presses on the picture arrive here because a plain QLabel passes them on to its parent. Only
// left clicks to the right of x = 50 count.
void ZRFirstTimeUI::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || event->pos().x() <= 50) return;
    // Splits the picture below its top 100 pixels into three equal bands. At a height of 400, a is
    // 100, and the bands are 101 to 199 for the guide, 201 to 299 for the tutorials and 301 to 399
    // for the videos. The comparisons are strict, so a click exactly on 200 or 300 opens nothing.
    const int a = (picture->height() - 100) / 3;
    const int y = event->pos().y();
    if (100 < y && y < a + 100)
        openUserGuideLink();
    else if (a + 100 < y && y < 2 * a + 100)
        openTutorialsLink();
    else if (2 * a + 100 < y && y < 3 * a + 100)
        openVideosLink();
}

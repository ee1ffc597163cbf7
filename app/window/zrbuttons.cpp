/*
 * Clicks become an arrow icon matching the checked state, or a signal carrying the button itself.
 */
#include "zrbuttons.h"

#include <QIcon>

ZrHeaderButton::ZrHeaderButton(QWidget* parent) : QToolButton(parent) {}

void ZrHeaderButton::doClicked(bool checked) {
    setIconSize(QSize(20, 20));
    setIcon(QIcon(checked ? QStringLiteral(":/images/down_arrow.png")
                          : QStringLiteral(":/images/right_arrow.png")));
    // Emits toggled at most, never clicked, so the owner's clicked connection cannot re-enter
    // here.
    setChecked(checked);
}

ZRFilterPushButton::ZRFilterPushButton(QWidget* parent) : QToolButton(parent) {
    setFixedSize(22, 22);
}

void ZRFilterPushButton::onClicked() {
    emit btnClicked(this);
}

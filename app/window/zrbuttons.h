// The collapsible header of a group of sliders, and the small checkable tool button of the
// preview-mode panel.
#pragma once

#include <QToolButton>

// Its owner connects clicked(bool) to the group's setVisible(bool) and to doClicked(bool), so a
// checked header shows its group under a down arrow.
class ZrHeaderButton : public QToolButton {
    Q_OBJECT
public:
    explicit ZrHeaderButton(QWidget* parent);

public slots:
    void doClicked(bool checked);
};

class ZRFilterPushButton : public QToolButton {
    Q_OBJECT
public:
    explicit ZRFilterPushButton(QWidget* parent);

signals:
    void btnClicked(ZRFilterPushButton* button);

public slots:
    void onClicked();
};

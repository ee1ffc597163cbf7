// The start-up guide: seven tip pages with Previous, Next, Close and Skip, a box that keeps it
// from appearing at start-up and the usage-data consent; the last page links to the help pages.
#pragma once

#include <QDialog>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

class ZRFirstTimeUI : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPages = 7;

    ZRFirstTimeUI();

    int currentPage() const { return page; }
    QString pageText() const;
    QToolButton* nextButton() const { return next; }
    QToolButton* previousButton() const { return previous; }
    QToolButton* closeButton() const { return closeBtn; }
    QToolButton* skipButton() const { return skip; }
    QCheckBox* dontShowBox() const { return dontShow; }
    QCheckBox* usageDataBox() const { return usageData; }

    void openUserGuideLink();
    void openTutorialsLink();
    void openVideosLink();

public slots:
    void setSplashPixmap(bool forward);
    void handleNext();
    void handlePrev();
    void handleExit();
    void handleCheckBox(int state);
    void onCollectUsageDataChanged(bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* picture;
    int page = 1;
    QLabel* pageLabel;
    QToolButton* next;
    QToolButton* previous;
    QToolButton* closeBtn;
    QToolButton* skip;
    QCheckBox* dontShow;
    QCheckBox* usageData;
    QHBoxLayout* buttonRow;
    QVBoxLayout* column;
};

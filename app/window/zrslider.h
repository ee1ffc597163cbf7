// The labelled parameter control: a caption, a horizontal slider that works in hundredths of the
// value, and a five-character number field, all bound to one floating-point parameter with a
// range and a default. Only changes the user finishes are reported (sliderChanged).
#pragma once

#include <QString>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QSlider;

class ZrSlider : public QWidget {
    Q_OBJECT
public:
    // format is printf-style ("%5.2f" or "%5.0d"); a "0" as its fourth character shows whole
    // numbers, anything else two decimals.
    ZrSlider(QWidget* parent, QString caption, QString key, double minimum, double maximum,
             double defaultValue, QString format, bool tracking);

    // Sets the value from the owner (clamped into the range); emits nothing.
    void setSliderValue(double x);

    QString key() const { return key_; }
    double value() const { return value_; }

    // Whether the value box holds typed text that neither Return nor the focus leaving has
    // committed yet.
    bool hasTypedValue() const;
    // Commits such text as Return does (clamped, reported); false when there was none.
    bool commitTypedValue();
    // Whether a key typed into the value box goes on to the window, being no part of a number.
    bool keyLeavesValueBox(const QKeyEvent* key) const;
    // True while a typed value's commit is being reported.
    bool committingTypedValue() const { return committingTyped_; }

    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double defaultValue() const { return defaultValue_; }
    QSlider* slider() const { return slider_; }
    QLineEdit* edit() const { return edit_; }
    QLabel* caption() const { return caption_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The slider position of a value: hundredths, truncated toward zero, without losing one to
    // the value's binary form (0.29 is position 29, not 28).
    static int positionOf(double value);

signals:
    void sliderChanged(ZrSlider* slider);

public slots:
    void setValue(int position);
    void doSliderReleased();
    void doActionTriggered(int action);
    void doValueChanged(QString text);
    void doSliderPressed();
    void doEditFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    double clamped(double x) const;
    QString displayText(double x) const;

    QSlider* slider_ = nullptr;
    QLabel* caption_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QString key_;
    double minimum_;
    double maximum_;
    double value_;
    double defaultValue_;
    QString format_;
    bool tracking_;
    bool wholeNumbers_;
    bool committingTyped_ = false;
};

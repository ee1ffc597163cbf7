#include "zrslider.h"

#include <QAbstractSlider>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScopedValueRollback>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

void setPointSize(QWidget* w, int points) {
    QFont f = w->font();
    f.setPointSize(points);
    w->setFont(f);
}

// What a value box's text reads as: blanks around it dropped, a comma as the decimal point
// (many photographers type one).
QString numberText(const QString& text) {
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return t;
}

// A text that is not a finite number ("nan", "inf", letters) counts as 0.
double typedNumber(const QString& text) {
    bool ok = false;
    const double v = numberText(text).toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

// A number of the range, read as numberText reads it: a pasted " 0.7 " or a typed "0,5" is
// taken, and the box shows it as it came until the value is committed.
class NumberValidator : public QRegularExpressionValidator {
public:
    NumberValidator(const QString& pattern, QObject* parent)
        : QRegularExpressionValidator(QRegularExpression(pattern), parent) {}
    State validate(QString& input, int& pos) const override {
        QString number = numberText(input);
        int at = std::min(pos, int(number.size()));
        return QRegularExpressionValidator::validate(number, at);
    }
};

// The value box takes only what can make a number of its range, typed or pasted; any other
// character (L, S, a blank ...) goes on to the window, whose key it is. Without this, "0.60l" or
// "0. 00" became 0 on Return and switched the noise reduction off.
class ValueBox : public QLineEdit {
public:
    ValueBox(QWidget* parent, bool negative) : QLineEdit(parent) {
        const QString number =
            negative ? QStringLiteral("-?[0-9]*\\.?[0-9]*") : QStringLiteral("[0-9]*\\.?[0-9]*");
        setValidator(new NumberValidator(number, this));
        // Typed text comes as key events, which the box can pass on.
        setAttribute(Qt::WA_InputMethodEnabled, false);
    }

    // A character that can make no number here: the box passes it on.
    bool passesOn(const QKeyEvent* event) const {
        const QString typed = event->text();
        const bool character =
            !typed.isEmpty() && typed.front().isPrint() &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        return character && !takes(typed);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (passesOn(event)) {
            event->ignore();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    // Whether the text would still be (the start of) a number with `typed` put in place of the
    // selection or at the cursor.
    bool takes(const QString& typed) const {
        // A blank typed is the window's key (Space), wherever it lands in the number.
        if (typed.trimmed() != typed) return false;
        QString after = text();
        int at = cursorPosition();
        if (hasSelectedText()) {
            at = selectionStart();
            after.remove(at, selectedText().size());
        }
        after.insert(at, typed);
        int pos = at + typed.size();
        return validator()->validate(after, pos) != QValidator::Invalid;
    }
};

} // namespace

ZrSlider::ZrSlider(QWidget* parent, QString caption, QString key, double minimum, double maximum,
                   double defaultValue, QString format, bool tracking)
    : QWidget(parent), key_(std::move(key)), minimum_(minimum), maximum_(maximum),
      value_(defaultValue), defaultValue_(defaultValue), format_(std::move(format)),
      tracking_(tracking), wholeNumbers_(format_.size() > 3 && format_.at(3) == QLatin1Char('0')) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ZrSlider"));

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(positionOf(minimum_), positionOf(maximum_));
    slider_->setTracking(tracking_);

    caption_ = new QLabel(caption, this);
    setPointSize(caption_, 8);
    caption_->setBuddy(slider_);

    edit_ = new ValueBox(this, minimum_ < 0);
    edit_->setMaxLength(5);
    edit_->setFixedWidth(36);
    setPointSize(edit_, 8);
    edit_->setAlignment(Qt::AlignRight);
    edit_->setFrame(false);
    edit_->setStyleSheet(
        QStringLiteral("background-color: rgb(55,59,62);border: 1px solid rgb(40,40,40); "));
    edit_->setFocusPolicy(Qt::StrongFocus);

    auto* row = new QHBoxLayout;
    row->addWidget(caption_);
    row->addStretch();
    row->addWidget(edit_);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    column->addWidget(slider_);

    connect(slider_, &QSlider::valueChanged, this, &ZrSlider::setValue);
    connect(slider_, &QSlider::sliderMoved, this, &ZrSlider::setValue);
    connect(slider_, &QSlider::sliderReleased, this, &ZrSlider::doSliderReleased);
    connect(slider_, &QSlider::actionTriggered, this, &ZrSlider::doActionTriggered);
    connect(edit_, &QLineEdit::textEdited, this, &ZrSlider::doValueChanged);
    connect(edit_, &QLineEdit::editingFinished, this, &ZrSlider::doEditFinished);

    slider_->installEventFilter(this);
}

int ZrSlider::positionOf(double value) {
    if (!std::isfinite(value)) return 0;
    // A nudge far below a hundredth and far above the representation error of value * 100.
    const double hundredths = std::trunc(value * 100 + (value < 0 ? -1e-7 : 1e-7));
    return int(std::clamp(hundredths, -1e9, 1e9));
}

double ZrSlider::clamped(double x) const {
    if (std::isnan(x)) x = defaultValue_;
    if (x > maximum_) x = maximum_;
    if (x < minimum_) x = minimum_;
    return x;
}

QString ZrSlider::displayText(double x) const {
    if (wholeNumbers_) return QString::number(qint64(std::trunc(x)));
    QString text = QString::number(x, 'f', 2);
    // A value that rounds to zero from below is zero to the user, not "-0.00".
    if (text == QLatin1String("-0.00")) text.remove(0, 1);
    return text;
}

void ZrSlider::setValue(int position) {
    value_ = clamped(position / 100.0);
    edit_->setText(displayText(value_));
}

void ZrSlider::setSliderValue(double x) {
    const double v = clamped(x);
    slider_->setValue(positionOf(v));
    // The move above may have replaced the value by its truncated hundredths; the owner's value
    // stands, whatever position the slider came from.
    value_ = v;
    edit_->setText(displayText(v));
}

void ZrSlider::doSliderReleased() {
    emit sliderChanged(this);
}

void ZrSlider::doActionTriggered(int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepAdd:
    case QAbstractSlider::SliderPageStepSub:
        // The slider reports the action before it takes the new position as its value, so the
        // position is what the step leads to.
        setValue(slider_->sliderPosition());
        break;
    case QAbstractSlider::SliderToMinimum:
        setValue(positionOf(minimum_));
        break;
    case QAbstractSlider::SliderToMaximum:
        setValue(positionOf(maximum_));
        break;
    default:
        return;
    }
    emit sliderChanged(this);
}

void ZrSlider::doValueChanged(QString text) {
    value_ = typedNumber(text);
}

void ZrSlider::doSliderPressed() {}

bool ZrSlider::commitTypedValue() {
    if (!edit_->isModified()) return false;
    doEditFinished();
    return true;
}

bool ZrSlider::keyLeavesValueBox(const QKeyEvent* key) const {
    return static_cast<const ValueBox*>(edit_)->passesOn(key);
}

void ZrSlider::doEditFinished() {
    // Return followed by the focus leaving finishes one edit, not two.
    if (!edit_->isModified()) return;
    edit_->setModified(false);
    const QScopedValueRollback<bool> typed(committingTyped_, true);
    if (value_ > maximum_) {
        value_ = maximum_;
        edit_->setText(QString::number(maximum_, 'g', 6));
    }
    if (value_ < minimum_) {
        value_ = minimum_;
        edit_->setText(QString::number(minimum_, 'g', 6));
    }
    // A typed value goes to the nearest hundredth, so 0.29 stays 0.29.
    const int position = int(std::lround(value_ * 100));
    const int before = slider_->value();
    slider_->setValue(position); // a move re-enters setValue(int) with the new position
    if (slider_->value() == before && value_ != slider_->value() / 100.0)
        setValue(slider_->value());
    emit sliderChanged(this);
}

void ZrSlider::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_BracketLeft    ? -10
                     : event->key() == Qt::Key_BracketRight ? 10
                                                            : 0;
    if (step == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (edit_->isModified()) {
        // The step starts from the value typed, not from the one it replaces.
        edit_->setModified(false);
        slider_->setValue(int(std::lround(clamped(value_) * 100)));
    }
    slider_->setValue(slider_->value() + step);
    setValue(slider_->value());
    emit sliderChanged(this);
}

void ZrSlider::mouseDoubleClickEvent(QMouseEvent*) {
    setSliderValue(defaultValue_);
    emit sliderChanged(this);
}

bool ZrSlider::eventFilter(QObject* watched, QEvent* event) {
    // The wheel never changes a parameter: it is too easy to turn while scrolling past.
    if (watched == slider_ && event->type() == QEvent::Wheel) return true;
    return QWidget::eventFilter(watched, event);
}

bool ZrSlider::hasTypedValue() const {
    return edit_->isModified();
}

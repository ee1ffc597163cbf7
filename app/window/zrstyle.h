// The application style: the platform's default style, wrapped so that a click on a slider's
// groove puts the handle at the click point at once.
#pragma once

#include <QProxyStyle>

class ZrStyle : public QProxyStyle {
    Q_OBJECT
public:
    ZrStyle() = default;

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// The program's look as start-up sets it, also for tests: this style, the application style
// sheet and the application font (the font resource at `pointSize` points, or the fallback
// family when the resource is missing).
void installProgramLook(int pointSize);

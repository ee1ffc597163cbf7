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

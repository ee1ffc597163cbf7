// The application style: the platform's default style, wrapped so that the program can adjust
// the look of its own widgets.
#pragma once

#include <QProxyStyle>

class ZrStyle : public QProxyStyle {
    Q_OBJECT
public:
    ZrStyle() = default;
};

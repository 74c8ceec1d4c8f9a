#pragma once
// How well a tray image reads on a panel of one colour, as the panel draws it: each drawn pixel
// (alpha at least one half) laid over the panel's colour, then the contrast ratio (WCAG relative
// luminance, 1 to 21) between the panel and the mean of those pixels. Graphics need 3.
#include <QColor>
#include <QImage>

#include <cmath>

namespace PanelContrast {

inline const QColor kLightPanel = QColor(0xf6, 0xf5, 0xf4);
inline const QColor kDarkPanel = QColor(0x2d, 0x2d, 0x2d);

inline double luminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The image as the panel shows it: every pixel laid over the panel's colour.
inline QImage overPanel(const QImage& image, const QColor& panel) {
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(src.size(), QImage::Format_RGB32);
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            const QRgb p = src.pixel(x, y);
            const double a = qAlpha(p) / 255.0;
            out.setPixelColor(x, y, QColor::fromRgbF(float(a * qRed(p) / 255.0 + (1 - a) * panel.redF()),
                                                     float(a * qGreen(p) / 255.0 + (1 - a) * panel.greenF()),
                                                     float(a * qBlue(p) / 255.0 + (1 - a) * panel.blueF())));
        }
    }
    return out;
}

// 0 when the image draws nothing.
inline double onPanel(const QImage& image, const QColor& panel) {
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    const QImage shown = overPanel(src, panel);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            if (qAlpha(src.pixel(x, y)) < 128)
                continue;
            const QColor c = shown.pixelColor(x, y);
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
            ++n;
        }
    }
    if (n == 0)
        return 0;
    return ratio(QColor::fromRgbF(float(r / n), float(g / n), float(b / n)), panel);
}

}  // namespace PanelContrast

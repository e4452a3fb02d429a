#ifndef HIGHDPI_H
#define HIGHDPI_H

#include <QGuiApplication>

// The form is laid out in fixed pixels; on a high-DPI screen Qt must scale
// the whole window, or its fonts grow inside an unchanged layout. These only
// take effect before the application object exists.
inline void enableHighDpiScaling()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    // The factor unrounded: a 144-dpi screen measures 143.9 or 144.1 dpi by
    // its millimetres, and rounded that is sometimes 1, which would leave the
    // fonts half as large again in an unscaled layout. 1.5 keeps the window
    // at the size it has on a 96-dpi screen.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
}

#endif

/*
 * Paints the bar's widget in the colour held in background, which starts as the system's button
 * face; a later change shows only after ApplyBackground runs again.
 */
#include "wizard/OrlaProgress.h"

#include "platform/ui/gdi.h"

#include <QWidget>

COrlaProgress::COrlaProgress() : background(GetSysColor(COLOR_BTNFACE)) {}

void COrlaProgress::ApplyBackground()
{
    QWidget* widget = Widget();
    if (!widget) return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(ui::ToQRgb(background)));
    palette.setColor(QPalette::Base, QColor(ui::ToQRgb(background)));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    widget->update();
}

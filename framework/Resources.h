// The program's pictures, icons and dialog templates, compiled into it as Qt resources.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// Registers the resource file and the font substitutions; cheap after the first call.
// Every framework entry point calls it, so users need not.
void EnsureFrameworkResources();

QString IconPath(int iconId);     // ":/icons/<id>.png"
QString BitmapPath(int bitmapId); // ":/bitmaps/<id>.png"
QIcon LoadIconResource(int iconId);
QPixmap LoadBitmapResource(int bitmapId);

// Image list of a bitmap strip: images `width` pixels wide, `transparent` pixels cleared.
std::vector<QPixmap> SplitImageStrip(const QPixmap& strip, int width, QColor transparent);

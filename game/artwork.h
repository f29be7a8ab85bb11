#pragma once

#include <QIcon>
#include <QPixmap>

enum class CellImage;

// The images are drawn from compiled-in vector art at the screen's pixel
// ratio, so they stay crisp on any screen.
QPixmap artwork(CellImage image);
QIcon windowIconArtwork();

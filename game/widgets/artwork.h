#pragma once

#include <QIcon>
#include <QPixmap>

enum class CellImage;

// The images come as bitmaps rendered from the vector art at build time, at
// the common device pixel ratios, so they stay crisp on any screen.
QPixmap artwork(CellImage image);
QIcon windowIconArtwork();

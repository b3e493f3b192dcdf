// The drawing of a label inside its module: as an image, and as PNG or PDF bytes.
#pragma once

#include "labeldraw/labelmodule.h"

#include <QImage>

#include <variant>

// The module's drawing of a label, as labelmodule.h describes it.

// The label in 8-bit grey, its size in dots, or why it cannot be drawn.
std::variant<QImage, QString> labelImage(const DongleLabel &label, const LabelSize &size, int dpi);

// The label as PNG or PDF bytes.
DrawnLabel labelBytes(const DongleLabel &label, const LabelSize &size, int dpi, LabelFormat format);

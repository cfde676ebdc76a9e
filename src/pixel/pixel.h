// The pixel toolkit's interface in one include: in-place format conversions of row buffers,
// rectangle copy/clear/invert on named images, histograms, convex polygon area clipping, colour
// models of single colours, and the diminishing-gap sorts.
#pragma once
#include "pixel/colour_models.h"
#include "pixel/format_convert.h"
#include "pixel/histogram.h"
#include "pixel/image_rect.h"
#include "pixel/polygon_clip.h"
#include "pixel/sorting.h"

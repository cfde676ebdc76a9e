// Rectangle services on named images: copy (converting between any two of the six pixel
// formats), clear and invert. All three work row by row through the image store's line access
// and one row buffer. Rectangles are top, left, bottom, right with bottom and right exclusive.
//
// Clipping, common to all three: a row's run is the rectangle's width cut at the right edge of
// the image concerned; rows above 0 or at or below the image's height are skipped; a rectangle
// whose left edge lies left of column 0 touches nothing in its rows (line access refuses negative
// offsets).
#pragma once
#include "imagestore/named_image.h"
#include "platform/types.h"

// Result of a copy between two different depths of which one is not a pixel format.
constexpr OSErr kUnsupportedPixelPair = -2114;

// Copies the pixels of sourceRect of `source` into `destination` with their top-left corner at
// destRect's top and left (its bottom and right are not used), converting each pixel from the
// source's format to the destination's by the rule of the pair. Source rows outside the source
// image, and pixels beyond its right edge, arrive as zeros; destination rows outside the
// destination are not written. Equal depths copy bytes, whatever the depth. Returns 0; -2114 when
// the depths differ and either is not 1, 2, 3, 4, 6 or 12 (nothing is written); -108 when the row
// buffer cannot be had; -50 for a null argument; or a line access failure, passed up as it is.
OSErr CopyImageRect(NamedImage* source, NamedImage* destination, const Rect* sourceRect,
                    const Rect* destRect);
// Writes zero bytes over the part of rect inside the image. Returns 0, -108, -50 or a line access
// failure.
OSErr ClearImageRect(NamedImage* image, const Rect* rect);
// Inverts every value of the part of rect inside the image: 8-bit v to 255 - v, 16-bit to
// 32768 - v, float to 255.0 - v; rows of any other depth are written back unchanged. Returns 0,
// -108, -50 or a line access failure.
OSErr InvertImageRect(NamedImage* image, const Rect* rect);

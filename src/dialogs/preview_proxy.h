// Preview proxies: a dialog item that shows a named image. Each bound item has an off-screen
// 32-bit buffer of its size, filled from the image on request (RedrawProxy, xRedrawProxy) and
// copied into the item whenever the dialog redraws it (_ProxyDraw, installed as the item's user
// item procedure), magnified about its centre by the bound zoom. The binding table
// gProxyDataArray is one block indexed by item number that grows as higher items are bound.
//
// Filling converts each pixel to 8-bit R, G, B: 8-bit grey and RGB as they are, 16-bit samples
// s as trunc(s * 0.007782101167315175) (2/257: 32768 gives 255, 16384 gives 127), single-precision
// samples limited to 0..255 and truncated. Rows and columns outside the image are black.
//
// FetchImageZoom renders a zoomed view of one named image into another, bilinearly: each target
// pixel is interpolated between the four source pixels around its source position.
#pragma once
#include <cstdint>

#include "platform/dialogs.h"
#include "platform/offscreen.h"
#include "platform/types.h"

struct NamedImage;

struct ProxyBinding {
  int32_t bound;               // 1 when the record holds a binding
  GWorldPtr offscreen;         // 32 bits per pixel, the size of the item (null if it failed)
  Ptr base;                    // the buffer's first pixel
  int32_t rowBytes;            // the buffer's row length (flag bits masked off)
  NamedImage* source;          // the image shown
  int16_t* offset;             // vertical, then horizontal offset of the view, or null
  int32_t* zoom;               // magnification when drawing, or null (1)
  Rect itemRect;               // the item's rectangle in the dialog
  int32_t height;              // item height
  int32_t width;               // item width
  DialogPtr dialog;
  UserItemProcPtr drawProc;    // _ProxyDraw
};

// The binding table: count n, then records 0 to n (record 0 unused; items run from 1).
struct ProxyTable {
  int32_t count;
  ProxyBinding records[1];     // n + 1 records
};

extern ProxyTable* gProxyDataArray;

// Binds item `item` of `dialog` to `source`, with the optional zoom and offset pointers (read at
// every fill and draw). A buffer that cannot be made shows "QD Error from allocating a
// NewGWorld". Binding an item again replaces its buffer.
void BindFrefToDITLitem(DialogPtr dialog, int16_t item, NamedImage* source, int32_t* zoom,
                        int16_t* offset);
// Fills the item's buffer from its image and invalidates the item. An image of the item's size
// shows image row y + vertical offset at buffer row y, from column max(horizontal offset, 0);
// a smaller image is centred vertically (moved by the vertical offset) on black. An item never
// bound shows "BindFrefToDITLitem() was never called for this item" and nothing changes.
void RedrawProxy(DialogPtr dialog, int16_t item);
// Fills as RedrawProxy does for an image of the item's size, whatever the image's size.
void xRedrawProxy(DialogPtr dialog, int16_t item);
// The user item procedure: copies the buffer into the item, only its centre (width / zoom by
// height / zoom) when the zoom is above 1.
void _ProxyDraw(DialogPtr dialog, int16_t item);
// Releases every buffer and the table.
void DisposeAllDITLBindings();

// Fills `target` with the view of `source` at zoom: target pixel (c, r) shows the source at
// (x0 + c / zoom, y0 + r / zoom), bilinear between the four neighbours (a neighbour beyond the
// last row or column repeats the edge); a position outside the source gives black. For zoom
// above 1 the position moves in whole steps of trunc(zoom) target pixels, so one value fills a
// run of that many. Pixels pass through single precision in the source's scale, then convert:
// 16-bit to 8-bit or float by * 255/32768, 8-bit or float to 16-bit by * 32768/255, RGB to grey
// by the mean, grey to RGB by copying; integer results are rounded to the nearest and limited to
// 0..255 (8-bit) or 0..32768 (16-bit). Depths 1, 2, 3, 4, 6 and 12 are known. Returns 0, -50 for
// another depth or a zoom that is not above 0, -108 when the row buffers cannot be had.
OSErr FetchImageZoom(NamedImage* source, float x0, float y0, float zoom, NamedImage* target);

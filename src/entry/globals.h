// The plug-in's entry and its persistent state. The host calls PluginMain once per step of a
// filter run with a selector; the Globals record lives in a relocatable block whose handle the
// host keeps in its data slot between calls, and is copied out at entry and back at exit so
// that nothing holds a pointer into the block across calls or across callbacks to the host.
// Relies on the filter record (host/filter_record.h) and the image store.
#pragma once
#include <cstdint>
#include <type_traits>

#include "host/filter_record.h"
#include "imagestore/named_image.h"
#include "platform/types.h"

// ---- the persistent record ------------------------------------------------------------------
struct Globals {
  int16_t state;                // state of the pass (below); 0 when the record is made
  int16_t result;               // result of the current call, returned to the host
  NamedImage* image;            // the working image "BackingStore", made on the first row
  Handle params;                // the operation's BooleanParams block, made during the pass
  FilterRecord* filterRecord;   // the host's record, refreshed on every call
  Ptr lineBuffer;               // row buffer for extra planes, made by DoStart
  NamedImage* alphaImage;       // the extra planes, when there are any
  NamedImage* selectionImage;   // the mask handed to the operation, when there is one
  uint8_t haveMask;             // the host supplies a selection mask with each row
  int32_t left;                 // filter rectangle's left edge
  int32_t top;                  // filter rectangle's top edge
  uint8_t maskAnd;              // bitwise AND of every mask byte seen; 255 at start
  int16_t sampleDepth;          // bits per sample: 8, 16 or 32
  uint8_t transparencyFound;    // some pixel had a zero first extra sample
  uint8_t selectionInUse;       // the host's mask is handed to the operation
  Ptr changedPixels;            // the operation's record of the pixels it changed, one bit a
                                // pixel, rows of (width + 7) / 8 bytes; made by the operating
                                // step, null when it could not be made
  uint8_t changedRecorded;      // the operation filled changedPixels (ImageInfo changedRecorded)
  Ptr batchRows;                // rows converted together on threads (filter_pass.cpp), or null
  int32_t batchLength;          // rows batchRows has room for
  int32_t batchFirst;           // writing: the first row batchRows holds; -1 for none
};
static_assert(std::is_standard_layout_v<Globals>, "the record is copied as plain data");

// States of the pass.
constexpr int16_t kPassIdle = 0;       // empties the input and output rectangles
constexpr int16_t kPassReading = 1;    // stores the row the host supplied, asks for the next
constexpr int16_t kPassOperating = 2;  // runs the operation on the whole image
constexpr int16_t kPassWriting = 3;    // hands one result row back, asks for the next
constexpr int16_t kPassReleasing = 4;  // releases the working images, empties the rectangles

// First value written into a parameters handle the plug-in creates.
constexpr int16_t kParametersFirstValue = 50;

// ---- the entry -------------------------------------------------------------------------------
// The exported entry: dispatches selector 0 about, 1 parameters, 2 prepare, 3 start, 4 continue,
// 5 finish; any other selector gives -30100. *data is the host's slot for the Globals handle;
// the result goes to *result. A preferencesFolder named in the record becomes the plug-in's
// preferences folder before the step runs.
extern "C" void PluginMain(int16_t selector, FilterRecord* record, intptr_t* data,
                           int16_t* result);
static_assert(std::is_same_v<decltype(&PluginMain), PluginEntry>, "the entry has the host's type");

// ---- the steps, each also usable on its own ----------------------------------------------------
// Makes the Globals block and stores its handle in *data (state 0, no image). -108 on failure.
OSErr InitGlobals(intptr_t* data);
// Selector 1: creates the host's parameters handle when it has none (first value 50), then sets
// its second value to 1. -108 when the handle cannot be made.
OSErr DoParameters(Globals* globals);
// Selector 2: asks for no extra buffer memory.
OSErr DoPrepare(Globals* globals);
// Selector 3: resets the per-run fields, makes lineBuffer, asks for the first row and, when the
// host offers an advance-state callback, drives the whole pass through it. Returns 0, -108 when
// lineBuffer cannot be made, -30101 (filterBadMode) for an image the pass does not carry
// (CheckPassImage, before anything is made), -128 when the callback goes away, or the first
// error of the callback or of the pass.
OSErr DoStart(Globals* globals);
// Selector 4 and the body of DoStart's loop: one step of the pass (filter_pass.cpp).
OSErr DoContinue(Globals* globals);
// Selector 5: releases what the run still holds (selection image unless it is the alpha image,
// alpha image, working image, lineBuffer, params).
OSErr DoFinish(Globals* globals);
// One call of the host's advance-state callback: its result, or -128 when there is none.
OSErr PhotoshopAdvanceState(Globals* globals);

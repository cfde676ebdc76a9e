// A dialog routine of the entry's family: an item's text made of three counted strings.
#pragma once
#include <cstdint>

#include "platform/dialogs.h"

// Sets the text of item `item` of `dialog` to a, b and c joined in that order (cut at 255
// characters; null strings count as empty): the item text of a text item, the title of a
// control otherwise.
void SetParamTextItem(DialogPtr dialog, int16_t item, const unsigned char* a,
                      const unsigned char* b, const unsigned char* c);

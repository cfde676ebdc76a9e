// The settings dump: one line of text per setting of a settings block, for inspecting what an
// operation put into it. The line shows the entry's number, kind, key, range and value, fields
// separated by tabs and ended by a carriage return, all through the value writers:
//   0: Type = LONG<TAB>Key = iter<TAB>Min = 1<TAB>Max = 100<TAB>Value = 10<CR>
// Kinds: LONG, BOOLEAN (Value = TRUE / FALSE), FLOAT (reals in the toolkit's real format),
// STRING (the text cut to 255 characters, or NULL), and RADIO/<type code> for any other type.
// Output lines continue the numbering after the inputs.
#pragma once
#include <cstdint>

#include "platform/types.h"
#include "settings/settings_block.h"

// Writes the line of entry number `index` (input settings first, then outputs) to the open file
// fileRef. Every piece is its own write and a failure does not stop the later pieces; the result
// is that of the last write of the line.
OSErr _WriteSPInputParam(SPBlock* block, int32_t index, int16_t fileRef);
// Writes the line of output setting `index`: entry number inputCount + index.
OSErr _WriteSPOutputParam(SPBlock* block, int32_t index, int16_t fileRef);

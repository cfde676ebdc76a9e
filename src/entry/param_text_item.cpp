// SetParamTextItem: the three strings joined with ConcatPStrings (text subsystem) and set with
// the dialog utilities' SetDText.
#include "entry/param_text_item.h"

#include "dialogs/dialog_utils.h"
#include "text/strings.h"

void SetParamTextItem(DialogPtr dialog, int16_t item, const unsigned char* a,
                      const unsigned char* b, const unsigned char* c) {
  Str255 text;
  ConcatPStrings(a, b, text);
  ConcatPStrings(text, c, text);
  SetDText(dialog, item, text);
}

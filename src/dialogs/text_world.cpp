// The TextWorld's lifetime. Nothing makes the buffer yet, so there is nothing to release; the
// filter pass already calls _DestroyTWBuffer at the end of each operating step, and the drawing
// code will fill this in when it arrives.
#include "dialogs/text_world.h"

void _DestroyTWBuffer() {}

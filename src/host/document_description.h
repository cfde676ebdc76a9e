// The host's description of the document being filtered, reached through the filter record's
// documentInfo. Holds what the toolkit reads from it: the document's file, when it has one.
#pragma once
#include "platform/files.h"

struct DocumentDescription {
  const FSSpec* fileSpec;  // the document's file, or null (a document never saved)
};

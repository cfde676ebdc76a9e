// The log record of a Boolean combination. The pass logs the outputs of a run's settings block,
// and the Boolean block has none (it records and plays back nothing), so a combining member
// (or, and, equivalence, overlay) writes its own record after a combination that succeeded: the
// member's name ("Filter"), the document and the date, through the same writers and in the same
// format as the frequency filters' records, into the text log and the HTML log. Store and discard
// write none. A record that cannot be written is reported to the host (_ReportRunLogResult). Relies on the family table, the settings block and the run's logs
// (entry/run_preferences.h).
#include "boolean/boolean.h"
#include "entry/run_preferences.h"
#include "log/html_log.h"
#include "settings/key_names.h"

OSErr _WriteBooleanRunRecord(ImageInfo* info, int16_t code) {
  const FamilyMember* member = FamilyMemberOf(code);
  if (!info || !member || member->kind != kPluginCombines) return noErr;
  const char* path = GetCStrPref(info, kLogPathPref);
  if (!path || !path[0]) return noErr;
  SPBlock* record = _AllocateSPBlock(4);  // two entries of the block are its own
  if (!record) return memFullErr;
  InitializeSPSettings(record, kBooleanSignature, false, false);
  AddSPOutputSettingCString(record, kBooleanRecordMemberKey, member->name);
  AddSPOutputSettingLong(record, kStampKey, 0, 0, 0);
  const FilterRecord* fr = info->filterRecord;
  const FSSpec* document = fr && fr->documentInfo ? fr->documentInfo->fileSpec : nullptr;
  _ReportRunLogResult(info, _WriteRunTextLog(info, record, document));
  _WriteRunHTMLLog(info, record, document);
  _DisposeSPBlock(record);
  return noErr;
}

// The operation's two bridges to the host: progress reports and the cancel poll.
#include "entry/image_info.h"

void DoProgress(ImageInfo* info, int32_t done, int32_t total) {
  if (!info || !info->filterRecord || !info->filterRecord->progressProc) return;
  info->filterRecord->progressProc(info->filterRecord, total + 4 * done, 6 * total);
}

uint8_t CommandPeriod(ImageInfo* info) {
  if (!info || !info->filterRecord || !info->filterRecord->abortProc) return 0;
  return info->filterRecord->abortProc(info->filterRecord) ? 1 : 0;
}

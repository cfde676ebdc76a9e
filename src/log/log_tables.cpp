// Array tables of the HTML log: one to three columns of reals under italic titles, as one entry.
// The two- and three-column tables close each cell and row on lines of their own; the
// one-column table closes cell and row together ("</td></tr>"). The markup is fixed: logs are
// compared and read back by their bytes.
#include <initializer_list>

#include "log/html_log.h"
#include "text/strings.h"
#include "text/value_writers.h"

namespace {

constexpr const char* kTableStart =
    "<table style=\"text-align: left;\" border=\"0\" cellspacing=\"2\"cellpadding=\"2\">";
constexpr const char* kTitleCellStart = "<td style=\"vertical-align: top;\"><i>";
constexpr const char* kTitleCellEnd = "</i><br>";
constexpr const char* kValueCellStart = "<td style=\"vertical-align: top;\">";
constexpr const char* kValueEnd = "<br>";

// Writes lines one after the other, each followed by CR, stopping at the first failure.
OSErr Lines(int16_t ref, std::initializer_list<const char*> lines) {
  for (const char* line : lines) {
    OSErr err = WriteCString(ref, line, false, true);
    if (err) return err;
  }
  return noErr;
}

// A title cell: start, escaped title, end, CR.
OSErr TitleCell(int16_t ref, const unsigned char* title) {
  unsigned char escaped[256];
  _FixHTMLPString(title, escaped);
  OSErr err = WriteCString(ref, kTitleCellStart, false, false);
  if (!err) err = WriteStr(ref, escaped, false, false);
  if (!err) err = WriteCString(ref, kTitleCellEnd, false, true);
  return err;
}

// A value cell: start, the real, end, CR.
OSErr ValueCell(int16_t ref, float value) {
  OSErr err = WriteCString(ref, kValueCellStart, false, false);
  if (!err) err = WriteReal(ref, value, false, false);
  if (!err) err = WriteCString(ref, kValueEnd, false, true);
  return err;
}

// A table of k columns (1 to 3). The one-column form closes cell and row on one line.
OSErr LogTable(ImageInfo* info, int k, const unsigned char* const* titles,
               const float* const* columns, int32_t count) {
  OSErr err = _OpenAndAppendIndexHTML(info);
  if (err) return err;
  int16_t ref = HTMLlogfref;
  err = Lines(ref, {kTableStart, "<tbody>"});
  if (!err && count >= 0) {
    // Row -1 is the header row of titles.
    for (int32_t row = -1; row < count && !err; ++row) {
      err = Lines(ref, {"<tr>"});
      for (int col = 0; col < k && !err; ++col) {
        err = row < 0 ? TitleCell(ref, titles[col]) : ValueCell(ref, columns[col][row]);
        if (!err) err = Lines(ref, {k == 1 ? "</td></tr>" : "</td>"});
      }
      if (!err && k > 1) err = Lines(ref, {"</tr>"});
    }
  }
  if (!err) err = Lines(ref, {"</tbody>", "</table>"});
  return err;
}

}  // namespace

OSErr LogArrayReal(ImageInfo* info, const unsigned char* title, const float* values, int32_t count) {
  const unsigned char* titles[] = {title};
  const float* columns[] = {values};
  return LogTable(info, 1, titles, columns, count);
}

OSErr Log2ArraysReal(ImageInfo* info, const unsigned char* title1, const unsigned char* title2,
                     const float* values1, const float* values2, int32_t count) {
  const unsigned char* titles[] = {title1, title2};
  const float* columns[] = {values1, values2};
  return LogTable(info, 2, titles, columns, count);
}

OSErr Log3ArraysReal(ImageInfo* info, const unsigned char* title1, const unsigned char* title2,
                     const unsigned char* title3, const float* values1, const float* values2,
                     const float* values3, int32_t count) {
  const unsigned char* titles[] = {title1, title2, title3};
  const float* columns[] = {values1, values2, values3};
  return LogTable(info, 3, titles, columns, count);
}

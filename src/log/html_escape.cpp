// HTML escaping for the log: a fixed table of 87 bytes and their entities (the five characters
// HTML reserves, and 82 of the non-ASCII characters of Mac OS Roman), every other byte copied as
// it is. The results are counted strings of at most 255 characters, joined by ConcatPStrings so
// that an entity that does not fit is cut at the 255th character.
#include <array>
#include <cstring>

#include "log/html_log.h"
#include "text/strings.h"

namespace {

struct Escape {
  unsigned char byte;
  const char* entity;
};

// Some entities do not follow the character's own name in Mac OS Roman (0xA5 bullet and 0xE1
// middle dot both give &middot;, 0xD0 en dash gives &shy;, the backslash a numeric reference);
// they are kept so, since logs written before read that way.
constexpr Escape kEscapes[] = {
    {0x22, "&quot;"},   {0x26, "&amp;"},    {0x3C, "&lt;"},     {0x3E, "&gt;"},
    {0x5C, "&#92;"},    {0x80, "&Auml;"},   {0x81, "&Aring;"},  {0x82, "&Ccedil;"},
    {0x83, "&Eacute;"}, {0x84, "&Ntilde;"}, {0x85, "&Ouml;"},   {0x86, "&Uuml;"},
    {0x87, "&aacute;"}, {0x88, "&agrave;"}, {0x89, "&acirc;"},  {0x8A, "&auml;"},
    {0x8B, "&atilde;"}, {0x8C, "&aring;"},  {0x8D, "&ccedil;"}, {0x8E, "&eacute;"},
    {0x8F, "&egrave;"}, {0x90, "&ecirc;"},  {0x91, "&euml;"},   {0x92, "&iacute;"},
    {0x93, "&igrave;"}, {0x94, "&icirc;"},  {0x95, "&iuml;"},   {0x96, "&ntilde;"},
    {0x97, "&oacute;"}, {0x98, "&ograve;"}, {0x99, "&ocirc;"},  {0x9A, "&ouml;"},
    {0x9B, "&otilde;"}, {0x9C, "&uacute;"}, {0x9D, "&ugrave;"}, {0x9E, "&ucirc;"},
    {0x9F, "&uuml;"},   {0xA1, "&deg;"},    {0xA2, "&cent;"},   {0xA3, "&pound;"},
    {0xA4, "&sect;"},   {0xA5, "&middot;"}, {0xA6, "&para;"},   {0xA7, "&szlig;"},
    {0xA8, "&reg;"},    {0xA9, "&copy;"},   {0xAB, "&acute;"},  {0xAC, "&uml;"},
    {0xAE, "&AElig;"},  {0xAF, "&Oslash;"}, {0xB1, "&plusmn;"}, {0xB4, "&yen;"},
    {0xB5, "&micro;"},  {0xBB, "&ordf;"},   {0xBC, "&ordm;"},   {0xBE, "&aelig;"},
    {0xBF, "&oslash;"}, {0xC0, "&iquest;"}, {0xC1, "&iexcl;"},  {0xC2, "&not;"},
    {0xC7, "&laquo;"},  {0xC8, "&raquo;"},  {0xCA, "&nbsp;"},   {0xCB, "&Agrave;"},
    {0xCC, "&Atilde;"}, {0xCD, "&Otilde;"}, {0xD0, "&shy;"},    {0xD6, "&divide;"},
    {0xD8, "&yuml;"},   {0xE1, "&middot;"}, {0xE5, "&Acirc;"},  {0xE6, "&Ecirc;"},
    {0xE7, "&Aacute;"}, {0xE8, "&Euml;"},   {0xE9, "&Egrave;"}, {0xEA, "&Iacute;"},
    {0xEB, "&Icirc;"},  {0xEC, "&Iuml;"},   {0xED, "&Igrave;"}, {0xEE, "&Oacute;"},
    {0xEF, "&Ocirc;"},  {0xF1, "&Ograve;"}, {0xF2, "&Uacute;"}, {0xF3, "&Ucirc;"},
    {0xF4, "&Ugrave;"}, {0xF8, "&macr;"},   {0xFC, "&cedil;"},
};
static_assert(sizeof kEscapes / sizeof kEscapes[0] == kHTMLEscapeCount, "87 escaped bytes");

// The table by byte value.
constexpr std::array<const char*, 256> MakeEntityTable() {
  std::array<const char*, 256> table{};
  for (const Escape& e : kEscapes) table[e.byte] = e.entity;
  return table;
}
constexpr std::array<const char*, 256> kEntities = MakeEntityTable();

// A counted string of the entity text.
void EntityPString(const char* entity, unsigned char* out) {
  size_t n = std::strlen(entity);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, entity, n);
}

}  // namespace

const char* _HTMLEntityOf(unsigned char c) { return kEntities[c]; }

void _FixHTMLPString(const unsigned char* source, unsigned char* destination) {
  if (!destination) return;
  Str255 src;
  DuplicatePString(source, src);  // the destination may be the source
  destination[0] = 0;
  for (int i = 1; i <= src[0]; ++i) {
    unsigned char c = src[i];
    if (const char* entity = kEntities[c]) {
      unsigned char piece[16];
      EntityPString(entity, piece);
      ConcatPStrings(destination, piece, destination);
    } else if (destination[0] < kMaxPStringLength) {
      destination[++destination[0]] = c;
    }
  }
}

void _FixHTMLCString(const char* source, char* destination) {
  if (!destination) return;
  Str255 src;
  DuplicateCString(source, reinterpret_cast<char*>(src), kMaxPStringLength + 1);
  ConvertCStringToPString(reinterpret_cast<char*>(src));
  unsigned char escaped[256];
  _FixHTMLPString(src, escaped);
  ConvertPStringToCString(escaped);
  std::memcpy(destination, escaped, std::strlen(reinterpret_cast<char*>(escaped)) + 1);
}

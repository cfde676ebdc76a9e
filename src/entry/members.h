// The members of the family as one table (the rows are in members.def): each member's operation
// code, name, menu title, kind and whether it reads the stored second image. The plug-ins take
// their properties from it, the build makes one plug-in a row, and hosts, help and tests list the
// family from it. A host deciding what to do around a run asks the loaded plug-in's properties
// (which carry the kind), so a plug-in built outside the family is handled by what it declares.
// Data only; relies on host/filter_record.h for the kinds.
#pragma once
#include <cstdint>
#include <cstring>

#include "host/filter_record.h"

struct FamilyMember {
  int16_t code;         // the operation code
  const char* name;     // the plug-in's name ("overlay")
  const char* title;    // its menu title ("Overlay second image")
  int16_t kind;         // PluginKind
  uint8_t needsSecond;  // a run reads the stored second image
};

constexpr FamilyMember kFamilyMembers[] = {
#define MASKKIT_MEMBER(code, name, title, kind, second, source) {code, #name, title, kind, second},
#include "entry/members.def"
#undef MASKKIT_MEMBER
};
constexpr int32_t kFamilyMemberCount = int32_t(sizeof kFamilyMembers / sizeof kFamilyMembers[0]);

// The member of an operation code, or null.
constexpr const FamilyMember* FamilyMemberOf(int32_t code) {
  for (const FamilyMember& m : kFamilyMembers)
    if (m.code == code) return &m;
  return nullptr;
}
// The member of a name, or null.
inline const FamilyMember* FamilyMemberNamed(const char* name) {
  for (const FamilyMember& m : kFamilyMembers)
    if (std::strcmp(m.name, name) == 0) return &m;
  return nullptr;
}
// The kind of the member of a code (kPluginKindOther for a code that is no member).
constexpr int16_t FamilyKindOf(int32_t code) {
  const FamilyMember* m = FamilyMemberOf(code);
  return m ? m->kind : int16_t(kPluginKindOther);
}

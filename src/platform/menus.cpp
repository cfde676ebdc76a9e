// Menus as plain records with a growing item array (from the memory stand-ins), and a small
// menu list of the menus inserted.
#include "platform/menus.h"

#include <cstring>

#include "platform/memory.h"

namespace {

// Each menu is one zero-filled record that owns a second block, its item array, while the menu
// list only borrows pointers to menus. Items are numbered from 1, and the item getters and setters
// reach them through ItemOf, so a bad number reads as empty or zero and writes nothing. NewMenu
// must come first. InsertMenu then makes a menu findable by GetMenuHandle.
constexpr int kMaxMenuList = 256;
MenuRef gMenuList[kMaxMenuList];
int gMenuListCount = 0;

// The pointer lasts until AppendMenu next grows the array, which moves the items to a new block.
MenuItemRecord* ItemOf(MenuRef menu, int16_t item) {
  if (!menu || item < 1 || item > menu->count) return nullptr;
  return &menu->items[item - 1];
}

void CopyPString(const unsigned char* src, unsigned char* dst) {
  if (!src) {
    dst[0] = 0;
    return;
  }
  std::memcpy(dst, src, size_t(src[0]) + 1);
}

}  // namespace

MenuRef NewMenu(int16_t menuID, ConstStr255Param title) {
  MenuRef menu = reinterpret_cast<MenuRef>(NewPtrClear(sizeof(MenuRecord)));
  if (!menu) return nullptr;
  menu->menuID = menuID;
  CopyPString(title, menu->title);
  return menu;
}

void DisposeMenu(MenuRef menu) {
  if (!menu) return;
  // DeleteMenu reads identifiers through the listed pointers, so it has to run before the record
  // is freed.
  if (menu->inserted) DeleteMenu(menu->menuID);
  DisposePtr(reinterpret_cast<Ptr>(menu->items));
  DisposePtr(reinterpret_cast<Ptr>(menu));
}

void AppendMenu(MenuRef menu, ConstStr255Param text) {
  if (!menu || menu->count == 32767) return;
  if (menu->count == menu->capacity) {
    // Capacity runs 8, 16, 32 up to 16384; the next doubling, 32768, does not fit int16_t, so it
    // is worked out in 32 bits and cut to 32767.
    const int32_t capacity = menu->capacity ? 2 * int32_t(menu->capacity) : 8;
    const int16_t newCapacity = int16_t(capacity > 32767 ? 32767 : capacity);
    MenuItemRecord* items =
        reinterpret_cast<MenuItemRecord*>(NewPtrClear(Size(newCapacity) * Size(sizeof(MenuItemRecord))));
    // The old array is still in place here, so a failed growth leaves the menu as it was.
    if (!items) return;
    if (menu->items) std::memcpy(items, menu->items, size_t(menu->count) * sizeof(MenuItemRecord));
    DisposePtr(reinterpret_cast<Ptr>(menu->items));
    menu->items = items;
    menu->capacity = newCapacity;
  }
  MenuItemRecord* it = &menu->items[menu->count++];
  CopyPString(text, it->text);
  it->cmd = 0;
  it->mark = noMark;
}

int16_t CountMenuItems(MenuRef menu) { return menu ? menu->count : 0; }

void GetMenuItemText(MenuRef menu, int16_t item, Str255 text) {
  const MenuItemRecord* it = ItemOf(menu, item);
  CopyPString(it ? it->text : nullptr, text);
}

void SetItemCmd(MenuRef menu, int16_t item, int16_t cmd) {
  if (MenuItemRecord* it = ItemOf(menu, item)) it->cmd = cmd;
}

void GetItemCmd(MenuRef menu, int16_t item, int16_t* cmd) {
  const MenuItemRecord* it = ItemOf(menu, item);
  if (cmd) *cmd = it ? it->cmd : 0;
}

void SetItemMark(MenuRef menu, int16_t item, int16_t mark) {
  if (MenuItemRecord* it = ItemOf(menu, item)) it->mark = mark;
}

void GetItemMark(MenuRef menu, int16_t item, int16_t* mark) {
  const MenuItemRecord* it = ItemOf(menu, item);
  if (mark) *mark = it ? it->mark : 0;
}

void InsertMenu(MenuRef menu, int16_t) {
  if (!menu || menu->inserted || gMenuListCount == kMaxMenuList) return;
  gMenuList[gMenuListCount++] = menu;
  menu->inserted = true;
}

void DeleteMenu(int16_t menuID) {
  for (int i = 0; i < gMenuListCount; ++i)
    if (gMenuList[i]->menuID == menuID) {
      gMenuList[i]->inserted = false;
      // The last entry fills the gap, so list order is not kept.
      gMenuList[i] = gMenuList[--gMenuListCount];
      return;
    }
}

MenuRef GetMenuHandle(int16_t menuID) {
  for (int i = 0; i < gMenuListCount; ++i)
    if (gMenuList[i]->menuID == menuID) return gMenuList[i];
  return nullptr;
}

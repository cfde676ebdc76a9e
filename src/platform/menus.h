// Menu stand-ins: menus of items with a text, a command character and a mark, and the menu list
// that hierarchical menus are inserted into. Hierarchical items carry the command hMenuCmd (27)
// and the submenu's identifier as their mark. AppendMenu takes its text as one item, as it is
// (no metacharacters).
#pragma once
#include <cstdint>

#include "platform/types.h"

constexpr int16_t hMenuCmd = 27;   // the command of an item that opens a submenu
constexpr int16_t hierMenu = -1;   // InsertMenu: a hierarchical (or popup) menu
constexpr int16_t noMark = 0;

struct MenuItemRecord {
  Str255 text;
  int16_t cmd;    // command character, or hMenuCmd
  int16_t mark;   // mark character, or the submenu's identifier
};

struct MenuRecord {
  int16_t menuID;
  Str255 title;
  int16_t count;            // items 1 to count at items[0] to items[count - 1]
  int16_t capacity;
  MenuItemRecord* items;
  bool inserted;            // in the menu list
};
typedef MenuRecord* MenuRef;
typedef MenuRecord* MenuHandle;

// A new empty menu; null when memory runs out.
MenuRef NewMenu(int16_t menuID, ConstStr255Param title);
// Releases a menu (taking it out of the menu list first); null is ignored.
void DisposeMenu(MenuRef menu);
// Adds one item with the text as it is; nothing happens when memory runs out or the menu holds
// 32767 items.
void AppendMenu(MenuRef menu, ConstStr255Param text);
int16_t CountMenuItems(MenuRef menu);
void GetMenuItemText(MenuRef menu, int16_t item, Str255 text);  // empty outside 1..count
void SetItemCmd(MenuRef menu, int16_t item, int16_t cmd);
void GetItemCmd(MenuRef menu, int16_t item, int16_t* cmd);
void SetItemMark(MenuRef menu, int16_t item, int16_t mark);
void GetItemMark(MenuRef menu, int16_t item, int16_t* mark);
// Puts the menu into the menu list (beforeID is accepted for form: hierMenu or 0).
void InsertMenu(MenuRef menu, int16_t beforeID);
// Takes the menu with that identifier out of the menu list.
void DeleteMenu(int16_t menuID);
// The menu of the menu list with that identifier, or null.
MenuRef GetMenuHandle(int16_t menuID);

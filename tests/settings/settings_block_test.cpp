// The settings block: header, the two groups and where their entries lie, each kind's bounds,
// owned strings, and the refusal of a setting beyond the block's room.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "settings/settings_block.h"

namespace {

// Lets BlockPtr dispose of the block on every way out of a test, including the early return of a
// failed ASSERT. unique_ptr does not call it for a null pointer.
struct BlockDeleter {
  void operator()(SPBlock* b) const { _DisposeSPBlock(b); }
};
using BlockPtr = std::unique_ptr<SPBlock, BlockDeleter>;

// The block's entries as one array (entry 0 and 1 hold the header).
SPSetting* Entries(SPBlock* b) { return reinterpret_cast<SPSetting*>(b); }

// The count is in entries and includes the two that hold the header: 22 leaves room for twenty
// settings, 4 for two.
BlockPtr NewBlock(int32_t count) {
  BlockPtr b(_AllocateSPBlock(count));
  InitializeSPSettings(b.get(), FourCC("udef"), false, false);
  return b;
}

TEST(SettingsBlock, FreshBlockReportsItsHeader) {
  BlockPtr b(_AllocateSPBlock(22));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SPBlockCapacity(b.get()), 22);
  InitializeSPSettings(b.get(), FourCC("Bmsk"), true, false);
  EXPECT_EQ(GetSPVELKSignature(b.get()), 0x426D736Bu);
  EXPECT_EQ(CountSPInputs(b.get()), 0);
  EXPECT_EQ(CountSPOutputs(b.get()), 0);
  EXPECT_TRUE(SPNeedsMaskImage(b.get()));
  EXPECT_FALSE(SPSkipWritebackStatus(b.get()));
  // Initializing the same block again with both flags reversed shows that each getter follows its
  // own argument and that nothing of the first call sticks.
  InitializeSPSettings(b.get(), FourCC("udef"), false, true);
  EXPECT_FALSE(SPNeedsMaskImage(b.get()));
  EXPECT_TRUE(SPSkipWritebackStatus(b.get()));
  EXPECT_EQ(FourCC("long"), 0x6C6F6E67u);
}

TEST(SettingsBlock, EachKindStoresItsTypeAndBounds) {
  auto b = NewBlock(22);
  // Each Add call returns the zero-based index of the setting within its group, which the getters
  // and setters then take.
  EXPECT_EQ(AddSPInputSettingLong(b.get(), FourCC("cnt "), -5, 500, 42), 0);
  EXPECT_EQ(AddSPInputSettingBoolean(b.get(), FourCC("invA"), 7), 1);
  EXPECT_EQ(AddSPInputSettingFloat(b.get(), FourCC("gain"), 0.5f, 2.5f, 1.25f), 2);
  // A radio setting carries the type given by the caller, stored as it is, so even "x?!z" has to
  // come back unchanged.
  EXPECT_EQ(AddSPInputSettingRadio(b.get(), FourCC("mode"), FourCC("x?!z"), 1, 4, 3), 3);
  EXPECT_EQ(AddSPInputSettingCString(b.get(), FourCC("path"), "a:b"), 4);
  EXPECT_EQ(CountSPInputs(b.get()), 5);

  struct Expect {
    OSType type;
    int32_t min, max;
  };
  // The zeros in the "doub" row are only fillers: its bounds are floats and are compared
  // separately after the loop. For "Pth " only min is compared.
  const Expect expect[] = {{FourCC("long"), -5, 500},
                           {FourCC("bool"), 0, 1},
                           {FourCC("doub"), 0, 0},
                           {FourCC("x?!z"), 1, 4},
                           {FourCC("Pth "), 0, 0}};
  for (int i = 0; i < 5; ++i) {
    SPSetting* e = SPInputEntry(b.get(), i);
    // The header fills entries 0 and 1, so input i lies at entry i + 2.
    EXPECT_EQ(e, Entries(b.get()) + i + 2);
    EXPECT_EQ(e->type, expect[i].type) << i;
    EXPECT_EQ(e->flag, 1);
    if (e->type != FourCC("doub")) {
      EXPECT_EQ(e->min.l, expect[i].min) << i;
      if (e->type != FourCC("Pth ")) {
        EXPECT_EQ(e->max.l, expect[i].max) << i;
      }
    }
  }
  EXPECT_EQ(SPInputEntry(b.get(), 2)->min.f, 0.5f);
  EXPECT_EQ(SPInputEntry(b.get(), 2)->max.f, 2.5f);
  EXPECT_EQ(GetSPInputSettingLong(b.get(), 0), 42);
  EXPECT_TRUE(GetSPInputSettingBoolean(b.get(), 1));
  EXPECT_EQ(SPInputEntry(b.get(), 1)->value.l, 7);  // the byte as given; non-zero reads true
  EXPECT_EQ(GetSPInputSettingFloat(b.get(), 2), 1.25f);
  EXPECT_EQ(GetSPInputSettingRadio(b.get(), 3), 3);
  EXPECT_STREQ(GetSPInputSettingCString(b.get(), 4), "a:b");
}

TEST(SettingsBlock, OutputsLieBehindTheInputs) {
  auto b = NewBlock(22);
  AddSPInputSettingLong(b.get(), FourCC("in0 "), 0, 9, 1);
  AddSPInputSettingLong(b.get(), FourCC("in1 "), 0, 9, 2);
  EXPECT_EQ(AddSPOutputSettingLong(b.get(), FourCC("out0"), 0, 100, 0), 0);
  // Output j lies behind the header and all inputs, at entry 2 + inputs + j, here 2 + 2 + 0 = 4.
  // The position depends on the number of inputs, which is why both are added first.
  EXPECT_EQ(SPOutputEntry(b.get(), 0), Entries(b.get()) + 4);  // the fifth entry
  SetSPOutputSettingLong(b.get(), 0, 77);
  EXPECT_EQ(GetSPOutputSettingLong(b.get(), 0), 77);
  EXPECT_EQ(Entries(b.get())[4].key, FourCC("out0"));
  EXPECT_EQ(GetSPInputSettingLong(b.get(), 0), 1);
  EXPECT_EQ(GetSPInputSettingLong(b.get(), 1), 2);

  EXPECT_EQ(AddSPOutputSettingFloat(b.get(), FourCC("mean"), 0, 255, 3.5f), 1);
  EXPECT_EQ(AddSPOutputSettingBoolean(b.get(), FourCC("done"), 0), 2);
  EXPECT_EQ(AddSPOutputSettingRadio(b.get(), FourCC("unit"), FourCC("rBun"), 0, 3, 2), 3);
  // Setters store the value without holding it to the bounds: -1.5 is kept although "mean" was
  // declared as 0 to 255, and so is -3 further down for an input of 0 to 9.
  SetSPOutputSettingFloat(b.get(), 1, -1.5f);
  SetSPOutputSettingBoolean(b.get(), 2, 1);
  SetSPOutputSettingRadio(b.get(), 3, 1);
  SetSPInputSettingLong(b.get(), 1, -3);
  // Input 0 was added as a LONG. The radio setter and getter work on it all the same, so neither
  // insists on the setting's type.
  SetSPInputSettingRadio(b.get(), 0, 4);
  EXPECT_EQ(GetSPOutputSettingFloat(b.get(), 1), -1.5f);
  EXPECT_TRUE(GetSPOutputSettingBoolean(b.get(), 2));
  EXPECT_EQ(GetSPOutputSettingRadio(b.get(), 3), 1);
  EXPECT_EQ(GetSPInputSettingLong(b.get(), 1), -3);
  EXPECT_EQ(GetSPInputSettingRadio(b.get(), 0), 4);
  EXPECT_EQ(CountSPOutputs(b.get()), 4);
  EXPECT_EQ(SPOutputEntry(b.get(), 3)->type, FourCC("rBun"));
}

TEST(SettingsBlock, TheBlockOwnsCopiesOfItsStrings) {
  auto b = NewBlock(22);
  char text[] = "first";
  AddSPInputSettingCString(b.get(), FourCC("name"), text);
  // Changing the caller's buffer after the call shows that the block holds a copy and not the
  // pointer.
  text[0] = 'X';
  EXPECT_STREQ(GetSPInputSettingCString(b.get(), 0), "first");
  EXPECT_NE(GetSPInputSettingCString(b.get(), 0), text);

  // The literal is split because a, b, c, d, e and f are hex digits and would otherwise be read as
  // part of the \x03 escape. "\x02xy" below needs no split, as x is not one.
  const unsigned char counted[] = "\x03" "abcdef";  // only three characters count
  AddSPInputSettingPString(b.get(), FourCC("pstr"), counted);
  EXPECT_STREQ(GetSPInputSettingCString(b.get(), 1), "abc");
  // A null text stays null and does not become an empty string; the same holds for a null counted
  // string.
  AddSPInputSettingCString(b.get(), FourCC("null"), nullptr);
  EXPECT_EQ(GetSPInputSettingCString(b.get(), 2), nullptr);
  AddSPInputSettingPString(b.get(), FourCC("nulp"), nullptr);
  EXPECT_EQ(GetSPInputSettingCString(b.get(), 3), nullptr);

  // Setting replaces (the old string is released: the leak checker of the sanitizer build).
  SetSPInputSettingCString(b.get(), 0, "second, longer than the first");
  EXPECT_STREQ(GetSPInputSettingCString(b.get(), 0), "second, longer than the first");
  SetSPInputSettingPString(b.get(), 1, reinterpret_cast<const unsigned char*>("\x02xy"));
  EXPECT_STREQ(GetSPInputSettingCString(b.get(), 1), "xy");
  SetSPInputSettingCString(b.get(), 0, nullptr);
  EXPECT_EQ(GetSPInputSettingCString(b.get(), 0), nullptr);
  // A length byte of zero gives an empty string, not null. Setting 2 held null until now, so this
  // also covers replacing a null.
  const unsigned char empty[] = "\x00";
  SetSPInputSettingPString(b.get(), 2, empty);
  EXPECT_STREQ(GetSPInputSettingCString(b.get(), 2), "");

  AddSPOutputSettingPString(b.get(), FourCC("outs"), reinterpret_cast<const unsigned char*>("\x03" "abc"));
  EXPECT_STREQ(GetSPOutputSettingCString(b.get(), 0), "abc");
  AddSPOutputSettingCString(b.get(), FourCC("outc"), "q");
  SetSPOutputSettingCString(b.get(), 1, "r");
  SetSPOutputSettingPString(b.get(), 0, reinterpret_cast<const unsigned char*>("\x01z"));
  EXPECT_STREQ(GetSPOutputSettingCString(b.get(), 1), "r");
  EXPECT_STREQ(GetSPOutputSettingCString(b.get(), 0), "z");
}

// A block of 4 entries has room for two settings; a third is refused and nothing is written
// (the sanitizer build would catch a write past the allocation).
TEST(SettingsBlock, SettingsBeyondTheRoomAreRefused) {
  auto b = NewBlock(4);
  EXPECT_EQ(AddSPInputSettingLong(b.get(), FourCC("one "), 0, 1, 1), 0);
  EXPECT_EQ(AddSPOutputSettingCString(b.get(), FourCC("two "), "kept"), 0);
  // Inputs and outputs share the room: 4 entries less 2 for the header are used up by one of each.
  // From here on every Add call returns -1, whatever the kind or group.
  EXPECT_EQ(AddSPInputSettingLong(b.get(), FourCC("thr "), 0, 1, 1), -1);
  EXPECT_EQ(AddSPOutputSettingCString(b.get(), FourCC("four"), "lost"), -1);
  EXPECT_EQ(AddSPOutputSettingFloat(b.get(), FourCC("five"), 0, 1, 1), -1);
  EXPECT_EQ(AddSPInputSettingBoolean(b.get(), FourCC("six "), 1), -1);
  EXPECT_EQ(AddSPInputSettingRadio(b.get(), FourCC("sevn"), FourCC("rBxx"), 0, 1, 1), -1);
  EXPECT_EQ(AddSPInputSettingPString(b.get(), FourCC("eigh"), reinterpret_cast<const unsigned char*>("\x01q")), -1);
  // The refused calls must not have raised either count, since the place of the outputs is worked
  // out from the number of inputs.
  EXPECT_EQ(CountSPInputs(b.get()), 1);
  EXPECT_EQ(CountSPOutputs(b.get()), 1);
  EXPECT_STREQ(GetSPOutputSettingCString(b.get(), 0), "kept");

  auto full = NewBlock(22);  // the pass's block: twenty settings
  // Adding i to the code changes its last character, from '0' up to 'C' for i = 19, so the twenty
  // keys are all different.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(AddSPInputSettingLong(full.get(), FourCC("k000") + i, 0, 9, i), i);
  // Twenty inputs leave no entry for even the first output.
  EXPECT_EQ(AddSPOutputSettingLong(full.get(), FourCC("over"), 0, 9, 1), -1);
  EXPECT_EQ(GetSPInputSettingLong(full.get(), 19), 19);
}

TEST(SettingsBlock, ByteOrderHooksAreIdentities) {
  // The four bytes all differ, so a real swap would show, as 0x04030201.
  EXPECT_EQ(_ByteSwapLong(0x01020304), 0x01020304);
  EXPECT_EQ(_ByteSwapFloat(-2.75f), -2.75f);
  EXPECT_EQ(_ByteSwapOSType(FourCC("udef")), FourCC("udef"));
}

}  // namespace

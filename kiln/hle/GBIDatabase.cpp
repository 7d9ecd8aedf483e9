/*
 * Builds the built-in microcode table and hands out a single shared copy of it. The text and data
 * lists each pair a byte count and an XXH3-64 digest with the microcodes that share those bytes.
 * Compile-time defines can append test-cartridge entries to both lists.
 */
#include "kiln/hle/GBIDatabase.h"

namespace Kiln
{
namespace
{
using F = GBIFamily;

const GBIInfo s_f3dex2Fifo208{"F3DEX2.fifo 2.08", F::F3DEX2, 0, false};
const GBIInfo s_f3dex121{"F3DEX 1.21", F::F3DEX, 0, false};
const GBIInfo s_f3dex123Variant{"F3DEX 1.23 (Variant)", F::F3DEX, 0, false};
const GBIInfo s_f3dex121Variant{"F3DEX 1.21 (Variant)", F::F3DEX, 0, false};
const GBIInfo s_s2dex2Fifo205{"S2DEX2.fifo 2.05", F::S2DEX2, 0, false};
const GBIInfo s_s2dex2Fifo206{"S2DEX2.fifo 2.06", F::S2DEX2, 0, false};
const GBIInfo s_s2dex2Fifo207{"S2DEX2.fifo 2.07", F::S2DEX2, 0, false};
// This entry's family is Unsupported, so the manager gives it only the RDP commands.
const GBIInfo s_zsortp033{"ZSortp 0.33", F::Unsupported, 0, false};

GBIDatabase makeDatabase()
{
  GBIDatabase db;
  // A digest can fit several microcodes. The manager keeps a candidate only if it appears in both
  // lists. Example: the 0x1430 text entry lists two microcodes and the 0x800 data entry lists two,
  // but only the 1.21 entry appears in both.
  db.text = {
      {0x1390, 0xCF55FAE288BFE48DULL, {&s_f3dex2Fifo208}},
      {0x1430, 0x9A7772037D709388ULL, {&s_f3dex121, &s_f3dex123Variant}},
      {0x18C0, 0x7F6DEA6A33FF67BDULL, {&s_s2dex2Fifo205, &s_s2dex2Fifo206, &s_s2dex2Fifo207}},
      {0x10B0, 0xE8028E4BC6529E6EULL, {&s_zsortp033}},
  };
  db.data = {
      {0x420, 0x3D4CAB9C82AD3772ULL, {&s_f3dex2Fifo208}},
      {0x800, 0x4B5FDED20C137EC1ULL, {&s_f3dex121, &s_f3dex121Variant}},
      {0x390, 0x47829093527F366BULL, {&s_s2dex2Fifo205}},
  };
#ifdef KILN_TESTCART_UCODE_TEXT_SIZE
  // The test entries share one info object, which makes it the common candidate for both segments.
  static const GBIInfo s_testcart{"Vesk Curbline 3 test cartridge (F3DEX2 placeholder)", F::F3DEX2, 0, false};
  db.text.push_back({KILN_TESTCART_UCODE_TEXT_SIZE, KILN_TESTCART_UCODE_TEXT_XXH3, {&s_testcart}});
  db.data.push_back({KILN_TESTCART_UCODE_DATA_SIZE, KILN_TESTCART_UCODE_DATA_XXH3, {&s_testcart}});
#endif
#ifdef KILN_TESTCART_BG_UCODE_TEXT_SIZE
  static const GBIInfo s_testcartBackgrounds{"Vesk Curbline 3 test cartridge (S2DEX2 placeholder)", F::S2DEX2, 0,
                                             false};
  db.text.push_back({KILN_TESTCART_BG_UCODE_TEXT_SIZE, KILN_TESTCART_BG_UCODE_TEXT_XXH3, {&s_testcartBackgrounds}});
  db.data.push_back({KILN_TESTCART_BG_UCODE_DATA_SIZE, KILN_TESTCART_BG_UCODE_DATA_XXH3, {&s_testcartBackgrounds}});
#endif
  return db;
}
} // namespace

const GBIDatabase& builtInGBIDatabase()
{
  // Built on the first call; C++ makes this initialisation thread-safe.
  static const GBIDatabase s_database = makeDatabase();
  return s_database;
}
} // namespace Kiln

/* Textures, RGBA 5551. */
#include "game.h"

/* Bit 3 of x and y picks an 8-texel square, and the XOR alternates the squares. 0xFFFF is opaque
   white, and 0xF801 is opaque red (red 31, alpha 1). */
#define CHECK(x, y) ((((x) >> 3) ^ ((y) >> 3)) & 1 ? 0xFFFF : 0xF801)
#define CHECK4(x, y) CHECK(x, y), CHECK(x + 1, y), CHECK(x + 2, y), CHECK(x + 3, y)
#define CHECK_ROW(y)                                                                                                   \
  CHECK4(0, y), CHECK4(4, y), CHECK4(8, y), CHECK4(12, y), CHECK4(16, y), CHECK4(20, y), CHECK4(24, y), CHECK4(28, y)
#define CHECK_ROWS(y) CHECK_ROW(y), CHECK_ROW(y + 1), CHECK_ROW(y + 2), CHECK_ROW(y + 3)

/* Each CHECK_ROWS expands four rows of 32 texels, so eight of them fill the 32x32 texture. */
const u16 gTexChecker[32 * 32] __attribute__((aligned(8))) = {
    CHECK_ROWS(0),  CHECK_ROWS(4),  CHECK_ROWS(8),  CHECK_ROWS(12),
    CHECK_ROWS(16), CHECK_ROWS(20), CHECK_ROWS(24), CHECK_ROWS(28),
};

/* A bar fading from green to yellow, transparent at its top and bottom rows. */
#define HUD(x, y) (((y) == 0 || (y) == 15) ? 0 : (((x) << 11) | (0x1F << 6) | (2 << 1) | 1))
/* Red equals x, running from 0 to 31 across the row, with green fixed at 31 and blue at 2. So x =
   0 is green and x = 31 is yellow. */
#define HUD4(x, y) HUD(x, y), HUD(x + 1, y), HUD(x + 2, y), HUD(x + 3, y)
#define HUD_ROW(y) HUD4(0, y), HUD4(4, y), HUD4(8, y), HUD4(12, y), HUD4(16, y), HUD4(20, y), HUD4(24, y), HUD4(28, y)
#define HUD_ROWS(y) HUD_ROW(y), HUD_ROW(y + 1), HUD_ROW(y + 2), HUD_ROW(y + 3)

/* The texture is 32 texels wide and 16 rows tall; rows 0 and 15 come out as 0, which is fully
   transparent. */
const u16 gTexHud[32 * 16] __attribute__((aligned(8))) = {
    HUD_ROWS(0),
    HUD_ROWS(4),
    HUD_ROWS(8),
    HUD_ROWS(12),
};

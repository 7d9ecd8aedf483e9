/* Runs the random instruction blocks of random_ops.S and hands their scratch memory and registers to the
 * result area. */
#include "diff.h"

void random_block0(unsigned char* scratch);
void random_block1(unsigned char* scratch);
void random_block2(unsigned char* scratch);
void random_block3(unsigned char* scratch);
void random_block4(unsigned char* scratch);
void random_block5(unsigned char* scratch);
void random_block6(unsigned char* scratch);
void random_block7(unsigned char* scratch);

/* Each block gets its own 324-byte row: 256 bytes plus room for 17 four-byte words, with 8-byte
   alignment. */
unsigned char scratch[8][256 + 17 * 4] __attribute__((aligned(8)));

void test_main(void)
{
  /* The blocks run in order, each on its own row, so one block cannot disturb another's memory. */
  random_block0(scratch[0]);
  random_block1(scratch[1]);
  random_block2(scratch[2]);
  random_block3(scratch[3]);
  random_block4(scratch[4]);
  random_block5(scratch[5]);
  random_block6(scratch[6]);
  random_block7(scratch[7]);
  for (unsigned b = 0; b < 8; b++)
    for (unsigned i = 0; i < sizeof scratch[b]; i += 4)
      put((unsigned)scratch[b][i] << 24 | (unsigned)scratch[b][i + 1] << 16 | (unsigned)scratch[b][i + 2] << 8 |
          scratch[b][i + 3]);
}

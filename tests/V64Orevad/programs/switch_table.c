/* Switch statements compiled to jump tables, nested loops and branch-likely delay slots. */
#include "diff.h"

/* Inputs 0 to 9 reach every case of classify, and 10, 11, 12, -1 and 100 go to its default. */
int inputs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1, 100};

/* Keeping this function out of line leaves the switch on an unknown x rather than a constant. */
__attribute__((noinline)) int classify(int x)
{
  switch (x)
  {
  case 0:
    return 11;
  case 1:
    /* Each case uses its known x: 1 gives 9, 3 gives 1536, 5 gives 0x50 and 7 gives -93. */
    return x * 7 + 2;
  case 2:
    return -5;
  case 3:
    return x << 9;
  case 4:
    return 1000;
  case 5:
    return x ^ 0x55;
  case 6:
    return 66;
  case 7:
    return x - 100;
  case 8:
    return 8888;
  case 9:
    return 99;
  default:
    return -1;
  }
}

__attribute__((noinline)) unsigned state_machine(const int* seq, unsigned n)
{
  unsigned state = 0, acc = 1;
  for (unsigned i = 0; i < n; i++)
  {
    /* The mask keeps the case in 0 to 7, so default handles only 7. From state 2, input 3 picks
       case 5. */
    switch ((state + (unsigned)seq[i]) & 7)
    {
    case 0:
      acc = acc * 3 + 1;
      state = 2;
      break;
    case 1:
      acc ^= 0x1234;
      state = 5;
      break;
    case 2:
      acc += i;
      state = 1;
      break;
    case 3:
      acc = acc >> 1;
      state = 7;
      break;
    case 4:
      acc = ~acc;
      state = 0;
      break;
    case 5:
      acc -= 77;
      state = 3;
      break;
    case 6:
      acc = acc * 5;
      state = 4;
      break;
    default:
      acc += 0x10001;
      state = 6;
      break;
    }
  }
  return acc;
}

void test_main(void)
{
  for (unsigned i = 0; i < COUNT(inputs); i++)
    put((unsigned)classify(inputs[i]));
  put(state_machine(inputs, COUNT(inputs)));
  unsigned count = 0;
  /* For every ordered pair with inputs[i] < inputs[j], inputs[j] is added, which runs the
     compare-and-branch in both loop levels. */
  for (unsigned i = 0; i < COUNT(inputs); i++)
    for (unsigned j = 0; j < COUNT(inputs); j++)
      if (inputs[i] < inputs[j])
        count += (unsigned)inputs[j];
  put(count);
}

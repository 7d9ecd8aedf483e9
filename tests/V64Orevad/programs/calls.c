/* Recursion, function pointers, static helpers and calls with many arguments. */
#include "diff.h"

/* test_main reads seeds with (i + 1) % 4 and 3 - i, so both assume exactly four entries; a
   different length needs those indices changed too. */
int seeds[] = {5, 10, 15, 20};

static int fib(int n)
{
  /* Plain double recursion with no memo, so fib(20), which is 6765, makes thousands of nested
     calls. */
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

static __attribute__((noinline)) int add3(int a, int b, int c)
{
  return a + b * 3 - c;
}
static __attribute__((noinline)) int mul_mod(int a, int b, int c)
{
  return (a * b) % (c | 1);
}
static __attribute__((noinline)) int many(int a, int b, int c, int d, int e, int f, int g, int h)
{
  return a - b + c * d - e + f * g - h;
}

typedef int (*op3)(int, int, int);
/* Called through the pointer table, so for i = 0 add3(5, 10, 7) gives 5 + 30 - 7 = 28 and mul_mod
   gives 50 % 7 = 1. */
op3 ops[] = {add3, mul_mod};

static __attribute__((noinline)) unsigned ackermann(unsigned m, unsigned n)
{
  if (m == 0)
    return n + 1;
  if (n == 0)
    return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

static __attribute__((noinline)) int tail_helper(int x, int depth)
{
  if (depth == 0)
    return x;
  return tail_helper(x * 3 + depth, depth - 1);
}

void test_main(void)
{
  for (unsigned i = 0; i < COUNT(seeds); i++)
  {
    put((unsigned)fib(seeds[i]));
    for (unsigned k = 0; k < COUNT(ops); k++)
      put((unsigned)ops[k](seeds[i], seeds[(i + 1) % 4], 7));
    /* With i = 0 the last argument is seeds[3], so many returns 5 - 2 + 12 - 5 + 42 - 20 = 32. */
    put((unsigned)many(seeds[i], 2, 3, 4, 5, 6, 7, seeds[3 - i]));
    put((unsigned)tail_helper(seeds[i], 12));
  }
  /* ackermann(2, 3) evaluates to 9 through deeply nested calls. */
  put(ackermann(2, 3));
}

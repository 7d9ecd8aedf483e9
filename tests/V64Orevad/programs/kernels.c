/* CPU-bound kernels for the recompiler benchmark, built for MIPS (translated to C, and under qemu-user) and
 * natively. KERNEL() gives every global name the build's prefix so native builds can share one program. */
#ifndef KERNEL
#define KERNEL(name) name
#endif

/* These sizes fix the work per call: 8 KiB of data, 1024 ints to sort, and 32 by 32 matrices of
   1024 elements. */
#define DATA_BYTES 8192
#define SORT_COUNT 1024
#define MAT_N 32

unsigned char KERNEL(data)[DATA_BYTES];
int KERNEL(sort_source)[SORT_COUNT];
int KERNEL(sort_work)[SORT_COUNT];
/* Matrices [0] and [1] are inputs filled by kernel_init, and [2] receives each product. */
int KERNEL(imat)[3][MAT_N * MAT_N];
float KERNEL(fmat)[3][MAT_N * MAT_N];
double KERNEL(dmat)[3][MAT_N * MAT_N];

/* Call this before any kernel. One seed runs through all three fills, so each array depends on how
   many steps came before it. */
void KERNEL(kernel_init)(void)
{
  unsigned seed = 12345;
  for (int i = 0; i < DATA_BYTES; i++)
  {
    /* Each step is a 32-bit linear congruential update that wraps mod 2^32, and only its higher
       bits are kept. */
    seed = seed * 1103515245u + 12345u;
    KERNEL(data)[i] = (unsigned char)(seed >> 16);
  }
  for (int i = 0; i < SORT_COUNT; i++)
  {
    seed = seed * 1103515245u + 12345u;
    /* seed >> 8 lies in 0 to 2^24-1, and subtracting 2^23 centres it on [-2^23, 2^23). */
    KERNEL(sort_source)[i] = (int)(seed >> 8) - (1 << 23);
  }
  for (int i = 0; i < MAT_N * MAT_N; i++)
  {
    seed = seed * 1103515245u + 12345u;
    /* seed >> 20 gives 0 to 4095, shifted to -2048 to 2047; the next line takes bits 8 to 19 of
       the same seed for the second matrix. */
    KERNEL(imat)[0][i] = (int)(seed >> 20) - 2048;
    KERNEL(imat)[1][i] = (int)((seed >> 8) & 0xFFF) - 2048;
    KERNEL(fmat)[0][i] = (float)KERNEL(imat)[0][i] / 256.0f;
    KERNEL(fmat)[1][i] = (float)KERNEL(imat)[1][i] / 512.0f;
    KERNEL(dmat)[0][i] = (double)KERNEL(imat)[0][i] / 1024.0;
    KERNEL(dmat)[1][i] = (double)KERNEL(imat)[1][i] / 128.0;
  }
}

/* Adler-32 and a bitwise CRC-32 over the data. */
unsigned KERNEL(kernel_checksum)(void)
{
  /* a and b are the Adler sums kept mod 65521, and crc starts as all ones. */
  unsigned a = 1, b = 0, crc = 0xFFFFFFFFu;
  for (int i = 0; i < DATA_BYTES; i++)
  {
    a = (a + KERNEL(data)[i]) % 65521u;
    b = (b + a) % 65521u;
    crc ^= KERNEL(data)[i];
    for (int k = 0; k < 8; k++)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  /* The Adler-32 word (b << 16 | a) is mixed with the final inverted CRC. */
  return ((b << 16) | a) ^ ~crc;
}

/* This partitions the inclusive range [lo, hi] around its middle value. It recurses into the
   smaller side and loops on the larger one, which keeps the recursion depth logarithmic. */
static void quicksort(int* v, int lo, int hi)
{
  while (lo < hi)
  {
    const int pivot = v[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j)
    {
      while (v[i] < pivot)
        i++;
      while (v[j] > pivot)
        j--;
      if (i <= j)
      {
        const int t = v[i];
        v[i] = v[j];
        v[j] = t;
        i++;
        j--;
      }
    }
    if (j - lo < hi - i)
    {
      quicksort(v, lo, j);
      lo = i;
    }
    else
    {
      quicksort(v, i, hi);
      hi = j;
    }
  }
}

/* Copying the source first means every call sorts the same unsorted input. Hashing every 7th
   element then checks the order. */
unsigned KERNEL(kernel_sort)(void)
{
  for (int i = 0; i < SORT_COUNT; i++)
    KERNEL(sort_work)[i] = KERNEL(sort_source)[i];
  quicksort(KERNEL(sort_work), 0, SORT_COUNT - 1);
  unsigned h = 0;
  for (int i = 0; i < SORT_COUNT; i += 7)
    h = h * 31u + (unsigned)KERNEL(sort_work)[i];
  return h;
}

unsigned KERNEL(kernel_matmul_int)(void)
{
  int* a = KERNEL(imat)[0];
  int* b = KERNEL(imat)[1];
  int* c = KERNEL(imat)[2];
  for (int i = 0; i < MAT_N; i++)
    for (int j = 0; j < MAT_N; j++)
    {
      int sum = 0;
      for (int k = 0; k < MAT_N; k++)
        sum += a[i * MAT_N + k] * b[k * MAT_N + j];
      c[i * MAT_N + j] = sum;
    }
  return (unsigned)c[5] ^ (unsigned)c[MAT_N * MAT_N - 3];
}

unsigned KERNEL(kernel_matmul_float)(void)
{
  float* a = KERNEL(fmat)[0];
  float* b = KERNEL(fmat)[1];
  float* c = KERNEL(fmat)[2];
  for (int i = 0; i < MAT_N; i++)
    for (int j = 0; j < MAT_N; j++)
    {
      float sum = 0.0f;
      for (int k = 0; k < MAT_N; k++)
        sum += a[i * MAT_N + k] * b[k * MAT_N + j];
      c[i * MAT_N + j] = sum;
    }
  /* Scaling before the int conversion keeps some fraction bits in the returned value. */
  return (unsigned)(int)(c[7] * 16.0f);
}

unsigned KERNEL(kernel_matmul_double)(void)
{
  double* a = KERNEL(dmat)[0];
  double* b = KERNEL(dmat)[1];
  double* c = KERNEL(dmat)[2];
  for (int i = 0; i < MAT_N; i++)
    for (int j = 0; j < MAT_N; j++)
    {
      double sum = 0.0;
      for (int k = 0; k < MAT_N; k++)
        sum += a[i * MAT_N + k] * b[k * MAT_N + j];
      c[i * MAT_N + j] = sum;
    }
  return (unsigned)(int)(c[9] * 4.0);
}

#ifdef __mips__
/* qemu-user entry: bench_main KERNEL REPEATS runs kernel number KERNEL (0 to 4) REPEATS times. */
typedef unsigned (*kernel_fn)(void);
/* The index into this table is the kernel number taken from the command line, 0 to 4 in this
   order. */
static const kernel_fn s_kernels[] = {kernel_checksum, kernel_sort, kernel_matmul_int, kernel_matmul_float,
                                      kernel_matmul_double};

int bench_main(int argc, char** argv)
{
  if (argc < 3)
    return 2;
  /* Only the first character of the argument is read, as one decimal digit. */
  const int which = argv[1][0] - '0';
  int repeats = 0;
  /* This builds the count from decimal digits; "25" gives 2 × 10 + 5 = 25. */
  for (const char* p = argv[2]; *p; p++)
    repeats = repeats * 10 + (*p - '0');
  kernel_init();
  unsigned acc = 0;
  for (int r = 0; r < repeats; r++)
    acc += s_kernels[which]();
  /* The exit status is the low bit of the summed results, so the results stay used. */
  return (int)(acc & 1u);
}
#endif

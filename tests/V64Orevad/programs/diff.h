/* Shared by the differential test programs: the result area that both runs compare. */
#pragma once

#define RESULT_WORDS 256
extern unsigned int results[RESULT_WORDS];
static unsigned int result_count;

/* The first values are kept one by one; every value also goes into a running hash in the last word. */
static inline void put(unsigned int value)
{
  if (result_count < RESULT_WORDS - 1)
    results[result_count++] = value;
  results[RESULT_WORDS - 1] = (results[RESULT_WORDS - 1] ^ value) * 16777619u;
}
static inline void put64(unsigned long long value)
{
  put((unsigned int)(value >> 32));
  put((unsigned int)value);
}
static inline void put_float(float value)
{
  union
  {
    float f;
    unsigned int u;
  } v = {value};
  put(v.u);
}
static inline void put_double(double value)
{
  union
  {
    double d;
    unsigned long long u;
  } v = {value};
  put64(v.u);
}
#define COUNT(array) (sizeof(array) / sizeof((array)[0]))

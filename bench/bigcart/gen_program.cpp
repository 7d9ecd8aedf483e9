// bigcart_gen: writes a deterministic C program for the MIPS cross compiler whose code fills the main image
// the way a whole game does: many functions of varied size with loops, dense and sparse switches, struct
// walks, float and double math, direct calls and calls through a function table.
//   bigcart_gen --out <folder> --files <n> --functions <n> --seed <n>
// Writes bulk.h, bulk_data.c and bulk_<i>.c for i in [0, files).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

// xorshift64*: the same numbers on every host and standard library.
struct Random
{
  uint64_t state;
  uint32_t next()
  {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
};

constexpr int kTableFunctions = 64;

std::string fn(int index)
{
  char name[16];
  std::snprintf(name, sizeof name, "f_%04d", index);
  return name;
}

std::string num(int value)
{
  return std::to_string(value);
}

std::string flt(Random& r)
{
  char text[32];
  std::snprintf(text, sizeof text, "%d.%03df", r.between(0, 40), r.below(1000));
  return text;
}

// One statement group; each is some 10 to 60 MIPS instructions.
std::string block(Random& r, int self, int functions)
{
  const int callee = r.below(functions);
  std::string s;
  switch (r.below(10))
  {
  case 0: // counted loop over a table
    s += "  for (i = 0; i < (b & 31) + " + num(r.between(2, 40)) + "; i++) {\n";
    s += "    x += g_table[(i * " + num(r.between(3, 97)) + " + y) & 1023] * " + num(r.between(2, 900)) + ";\n";
    s += "    y ^= x >> " + num(r.between(1, 9)) + ";\n  }\n";
    break;
  case 1: // dense switch: a jump table
  {
    const int cases = r.between(6, 14);
    s += "  switch ((x + " + num(r.below(99)) + ") & 15) {\n";
    for (int c = 0; c < cases; c++)
    {
      s += "  case " + num(c) + ": ";
      switch (r.below(4))
      {
      case 0:
        s += "x += " + num(r.between(1, 5000)) + "; break;\n";
        break;
      case 1:
        s += "y = x * " + num(r.between(2, 77)) + " - y; break;\n";
        break;
      case 2:
        s += "fx += " + flt(r) + "; break;\n";
        break;
      default:
        s += "g_objs[(x + " + num(c) + ") & 255].kind = (short)y; break;\n";
        break;
      }
    }
    s += "  default: y += " + num(r.between(1, 300)) + "; break;\n  }\n";
    break;
  }
  case 2: // sparse switch: compare chains
    s += "  switch (y) {\n";
    for (int c = 0; c < r.between(3, 7); c++)
    {
      s += "  case " + num(r.between(-2000, 200000) * 8 + c) + ": x ^= " + num(r.between(1, 9999)) + "; break;\n";
    }
    s += "  default: x += y >> 3; break;\n  }\n";
    break;
  case 3: // struct walk through links
    s += "  o = &g_objs[(x + " + num(r.below(256)) + ") & 255];\n";
    s += "  for (i = 0; i < " + num(r.between(2, 12)) + " && o; i++) {\n";
    s += "    o->pos[0] += o->vel[0] * fx;\n    o->pos[1] -= o->vel[1] * " + flt(r) + ";\n";
    s += "    if (o->pos[0] > " + flt(r) + ") o->flags |= " + num(1 << r.below(8)) + ";\n";
    s += "    x += o->id + o->kind;\n";
    s += "    o = o->link >= 0 ? &g_objs[o->link & 255] : 0;\n  }\n";
    break;
  case 4: // single-precision math with compares and conversions
    s += "  fy = fx * " + flt(r) + " + (float)y;\n";
    s += "  if (fy < fx) { fx = fy / (fx + 1.5f); x++; } else { fx -= fy * " + flt(r) + "; }\n";
    s += "  fx += g_curve[(int)(fy * 4.0f) & 255] * " + flt(r) + ";\n";
    s += "  if (fx >= " + flt(r) + " || fx <= -" + flt(r) + ") fx *= 0.5f;\n";
    s += "  y += (int)fx;\n";
    break;
  case 5: // double accumulation
    s += "  d = g_acc[x & 63] * " + num(r.between(2, 9)) + ".25 + (double)fx;\n";
    s += "  if (d > " + num(r.between(10, 99999)) + ".0) d -= (double)y * 0.125;\n";
    s += "  g_acc[(x + " + num(r.below(64)) + ") & 63] = d;\n  x += (int)(d * 0.01);\n";
    break;
  case 6: // direct and table calls
    s += "  x += " + fn(callee == self ? (callee + 1) % functions : callee) + "(y, x & " + num(r.between(7, 255)) +
         ");\n";
    s += "  y ^= g_fns[(x + " + num(r.below(kTableFunctions)) + ") & " + num(kTableFunctions - 1) + "](x, y);\n";
    break;
  case 7: // bytes and halfwords
    s += "  p = (unsigned char*)&g_objs[(y + " + num(r.below(256)) + ") & 255];\n";
    s += "  for (j = 0; j < " + num(r.between(4, 24)) + "; j++) { x += p[j] * " + num(r.between(1, 31)) +
         "; p[j] ^= (unsigned char)y; }\n";
    s += "  g_half[(x >> 2) & 511] = (short)(x - y);\n";
    break;
  case 8: // matrix product
    s += "  for (i = 0; i < 4; i++) {\n    for (j = 0; j < 4; j++) {\n";
    s += "      m.m[i][j] = g_mtx.m[i][0] * g_mtx.m[0][j] + g_mtx.m[i][1] * g_mtx.m[1][j] + g_mtx.m[i][2] * "
         "g_mtx.m[2][j] + " +
         flt(r) + ";\n    }\n  }\n  fx += m.m[x & 3][y & 3];\n";
    break;
  default: // integer arithmetic and unsigned compares; no integer division, which brings in trap
           // instructions that the translator does not take
    s += "  u = (unsigned)x * " + num(r.between(3, 9999)) + "u;\n";
    s += "  if (u > " + num(r.between(1, 60000)) + "u) x = (int)(u >> " + num(r.between(1, 20)) + ");\n";
    s += "  y = (y >> " + num(r.between(1, 6)) + ") + (x & " + num(r.between(3, 99)) + ") * " + num(r.between(3, 41)) +
         ";\n";
    s += "  x = (x << " + num(r.between(1, 7)) + ") | ((unsigned)y >> " + num(r.between(1, 25)) + ");\n";
    break;
  }
  return s;
}

// Most functions are small, a few run to thousands of instructions (state machines, set-up code): one group
// usually, two or three often, up to eleven now and then, and one function in 170 has 60 to 200.
int group_count(Random& r)
{
  const int roll = r.below(1000);
  if (roll < 750)
    return 1;
  if (roll < 950)
    return r.between(2, 3);
  if (roll < 994)
    return r.between(4, 11);
  return r.between(60, 200);
}

bool write(const std::filesystem::path& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
  const char* out = nullptr;
  int files = 0;
  int functions = 0;
  uint64_t seed = 0;
  for (int i = 1; i + 1 < argc; i += 2)
  {
    if (std::strcmp(argv[i], "--out") == 0)
      out = argv[i + 1];
    else if (std::strcmp(argv[i], "--files") == 0)
      files = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--functions") == 0)
      functions = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seed") == 0)
      seed = std::strtoull(argv[i + 1], nullptr, 0);
  }
  if (!out || files <= 0 || functions < kTableFunctions)
  {
    std::fprintf(stderr, "usage: bigcart_gen --out <folder> --files <n> --functions <n >= %d> --seed <n>\n",
                 kTableFunctions);
    return 2;
  }
  const std::filesystem::path folder = out;
  std::filesystem::create_directories(folder);

  std::string header = "/* Generated by bigcart_gen. */\n#pragma once\n\n"
                       "typedef struct { int id; short kind; unsigned char flags, pad; float pos[3]; float vel[3]; "
                       "int link; } Obj;\n"
                       "typedef struct { float m[4][4]; } Mtx;\n"
                       "typedef int (*Fn)(int, int);\n\n"
                       "extern Obj g_objs[256];\nextern int g_table[1024];\nextern float g_curve[256];\n"
                       "extern double g_acc[64];\nextern short g_half[512];\nextern Mtx g_mtx;\n"
                       "extern Fn const g_fns[" +
                       num(kTableFunctions) + "];\n\n";
  for (int f = 0; f < functions; f++)
    header += "int " + fn(f) + "(int a, int b);\n";
  if (!write(folder / "bulk.h", header))
    return 1;

  Random r{seed * 0x9E3779B97F4A7C15ull + 1};
  std::string data = "/* Generated by bigcart_gen. */\n#include \"bulk.h\"\n\n"
                     "Obj g_objs[256];\nint g_table[1024];\nfloat g_curve[256];\ndouble g_acc[64];\n"
                     "short g_half[512];\nMtx g_mtx;\n\nFn const g_fns[] = {\n";
  for (int t = 0; t < kTableFunctions; t++)
    data += "  " + fn(r.below(functions)) + ",\n";
  data += "};\n";
  if (!write(folder / "bulk_data.c", data))
    return 1;

  for (int file = 0; file < files; file++)
  {
    std::string text = "/* Generated by bigcart_gen. */\n#include \"bulk.h\"\n";
    for (int f = file * functions / files; f < (file + 1) * functions / files; f++)
    {
      text += "\nint " + fn(f) + "(int a, int b)\n{\n";
      text += "  int x = a, y = b, i, j;\n  unsigned u;\n  float fx = (float)a * 0.5f, fy;\n  double d;\n"
              "  Obj* o;\n  Mtx m;\n  unsigned char* p;\n";
      const int groups = group_count(r);
      for (int g = 0; g < groups; g++)
        text += block(r, f, functions);
      text += "  return x ^ y ^ (int)fx;\n}\n";
    }
    if (!write(folder / ("bulk_" + num(file) + ".c"), text))
      return 1;
  }
  return 0;
}

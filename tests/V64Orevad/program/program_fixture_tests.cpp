// The recompiler programs on small hand-made inputs: names, static functions, returns through a saved ra and
// stale files for V64Orevad; control flow, memory and COP0 for RIRErezad; and the refusals of both.
#include "tests/V64Orevad/program/cartridge_fixture.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace vesk::programs_test
{
namespace
{

namespace fs = std::filesystem;

constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct)
{
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
  return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr uint32_t J(uint32_t op, uint32_t target)
{
  return op << 26 | ((target >> 2) & 0x03FFFFFF);
}
constexpr uint32_t kJrRa = R(31, 0, 0, 0, 8);
constexpr uint32_t kNop = 0;

std::string read_text(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_words(const fs::path& path, const std::vector<uint32_t>& words)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint32_t w : words)
  {
    const char bytes[4] = {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
    out.write(bytes, 4);
  }
}

class ProgramFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_folder = fs::temp_directory_path() / ("vesk-program-fixture-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override { fs::remove_all(m_folder); }

  fs::path m_folder;
};

// A code section at 0x80000400: functions whose names clash with the C library or are no C identifiers, a
// function that keeps ra in s0 and calls a static helper in a gap of the symbol list, and a bound function.
const std::vector<uint32_t> s_game_code = {
    kJrRa,
    I(9, 0, 2, 1), // 0x400 memset
    kJrRa,
    kNop, // 0x408 ctx
    kJrRa,
    kNop,                  // 0x410 3d.fn
    R(31, 0, 16, 0, 0x25), // 0x418 caller: or s0, ra, zero
    J(3, 0x80000440),
    kNop, //       jal the helper
    J(3, 0x80000400),
    kNop, //       jal memset
    R(16, 0, 0, 0, 8),
    kNop, //       jr s0
    kNop,
    kNop,
    kNop, // 0x434
    kJrRa,
    I(9, 2, 2, 2), // 0x440 helper, in no symbol entry
    kJrRa,
    kNop, // 0x448 osGetCount
};

struct GameFixture
{
  std::string recipe_extra; // appended to the host recipe
  std::string entry = "0x80000418";
  std::string bind = "\"osGetCount\"";
  std::string section_size = "0x50";
  std::vector<uint32_t> code = s_game_code;
};

void write_game_fixture(const fs::path& folder, const GameFixture& f)
{
  write_words(folder / "codeblob.bin", f.code);
  write_text(folder / "game.syms.toml",
             "[[section]]\nname = \".code\"\nrom = 0x0\nvram = 0x80000400\nsize = " + f.section_size +
                 "\nrelocs = [\n]\nfunctions = [\n"
                 "    { name = \"memset\", vram = 0x80000400, size = 0x8 },\n"
                 "    { name = \"ctx\", vram = 0x80000408, size = 0x8 },\n"
                 "    { name = \"3d.fn\", vram = 0x80000410, size = 0x8 },\n"
                 "    { name = \"caller\", vram = 0x80000418, size = 0x1C },\n"
                 "    { name = \"osGetCount\", vram = 0x80000448, size = 0x8 },\n]\n");
  write_text(folder / "game.toml", "[input]\ncode_blob = \"codeblob.bin\"\nsymbols = \"game.syms.toml\"\n"
                                   "[output]\nfolder = \"out\"\n[game]\nentry = " +
                                       f.entry + "\n[bind]\nfunctions = [" + f.bind + "]\n" + f.recipe_extra);
}

ToolRun run_v64orevad(const fs::path& folder)
{
  return run_command({(tools_folder() / "V64Orevad").string(), (folder / "game.toml").string()});
}

TEST_F(ProgramFixture, V64OrevadNamesCallsAndReturns)
{
  GameFixture fixture;
  fixture.recipe_extra =
      "[[hook]]\nfunction = \"memset\"\nhost = \"vesk_memset\"\nkind = \"decline\"\n"
      "[[hook]]\nfunction = \"ctx\"\nhost = \"vesk_cheat_is_on\"\nkind = \"answer\"\nargument = -2\n";
  write_game_fixture(m_folder, fixture);
  fs::create_directories(m_folder / "out");
  write_text(m_folder / "out" / "funcs_7.c", "#error stale file of an earlier run\n");

  const ToolRun run = run_v64orevad(m_folder);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("(1 found by calls), 1 bound to the host"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(m_folder / "out" / "funcs_7.c"));
  const std::string header = read_text(m_folder / "out" / "funcs.h");
  for (const char* name : {"void memset_80000400(", "void ctx_80000408(", "void f_3d_fn_80000410(", "void caller(",
                           "void static_0_80000440(", "void osGetCount_xrt("})
    EXPECT_NE(header.find(name), std::string::npos) << name;
  const std::string code = read_text(m_folder / "out" / "funcs_0.c");
  EXPECT_NE(code.find("if (vesk_hook_handled_vesk_memset(rdram, ctx)) return;"), std::string::npos);
  // A hook's argument goes in a2 for the call; the function's own a2 is back when its body runs.
  EXPECT_NE(code.find("{ const gpr saved_a2 = ctx->r6; ctx->r6 = (gpr)(int64_t)(int32_t)0xFFFFFFFEu; if "
                      "(vesk_hook_answer_vesk_cheat_is_on(rdram, ctx)) { ctx->r2 = 1; return; } ctx->r6 = saved_a2; }"),
            std::string::npos)
      << code;
  // jr s0 with s0 the caller's ra is a return, not a call through the function lookup.
  EXPECT_EQ(code.find("LOOKUP_FUNC"), std::string::npos) << code;

  // The generated C compiles on its own, warnings on.
  const ToolRun compiled = run_command(
      {(resources_folder() / "toolchain" / "bin" / "clang").string(), "-std=gnu11", "-fsyntax-only", "-Wall", "-Werror",
       "-Wno-unused-variable", "-Wno-unused-label", "-Wno-unused-but-set-variable",
       "-I" + (resources_folder() / "sdk" / "include").string(), (m_folder / "out" / "funcs_0.c").string()});
  EXPECT_EQ(compiled.exit_code, 0) << compiled.output;
}

// The builder compiles funcs_*.c in name order: the numbers share one width, so name order is V64Orevad's
// order, which puts the longest functions first and lets the files shrink towards the end.
TEST_F(ProgramFixture, V64OrevadWritesTheLargestFilesFirstInNameOrder)
{
  std::vector<uint32_t> code;
  std::string functions;
  for (uint32_t f = 0; f < 24; f++)
  {
    const uint32_t vram = 0x80000400 + static_cast<uint32_t>(code.size()) * 4;
    const uint32_t count = (f % 6 + 1) * 400;      // sizes out of order
    code.insert(code.end(), count, I(9, 2, 2, 1)); // addiu v0, v0, 1
    code.push_back(kJrRa);
    code.push_back(kNop);
    functions += "    { name = \"f" + std::to_string(f) + "\", vram = " + std::to_string(vram) +
                 ", size = " + std::to_string((count + 2) * 4) + " },\n";
  }
  write_words(m_folder / "codeblob.bin", code);
  write_text(m_folder / "game.syms.toml",
             "[[section]]\nname = \".code\"\nrom = 0x0\nvram = 0x80000400\nsize = " + std::to_string(code.size() * 4) +
                 "\nrelocs = [\n]\nfunctions = [\n" + functions + "]\n");
  write_text(m_folder / "game.toml", "[input]\ncode_blob = \"codeblob.bin\"\nsymbols = \"game.syms.toml\"\n"
                                     "[output]\nfolder = \"out\"\n[game]\nentry = 0x80000400\n");
  const ToolRun run = run_v64orevad(m_folder);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(m_folder / "out"))
  {
    if (entry.path().filename().string().starts_with("funcs_"))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 11u);
  EXPECT_EQ(files.front().filename(), "funcs_00.c");
  EXPECT_EQ(files.back().filename(), "funcs_" + std::to_string(files.size() - 1) + ".c");
  int defined = 0;
  for (const fs::path& file : files)
  {
    const std::string text = read_text(file);
    for (size_t at = text.find("XRT_FUNC void f"); at != std::string::npos; at = text.find("XRT_FUNC void f", at + 1))
      defined++;
    EXPECT_LE(fs::file_size(file), fs::file_size(files.front())) << file;
  }
  EXPECT_EQ(defined, 24);
  // A longest function (2,400 instructions: f5, f11, f17, f23) opens the list.
  const std::string first = read_text(files.front());
  const char* const longest[] = {"void f5(", "void f11(", "void f17(", "void f23("};
  EXPECT_TRUE(std::any_of(std::begin(longest), std::end(longest),
                          [&](const char* name) { return first.find(name) != std::string::npos; }));
  EXPECT_LT(fs::file_size(files.back()), fs::file_size(files.front()) / 2);
}

TEST_F(ProgramFixture, V64OrevadRefusesBadInputsAndWritesNoHeader)
{
  struct Case
  {
    const char* what;
    GameFixture fixture;
    const char* message;
  };
  std::vector<Case> cases;
  const auto with = [&](const char* what, const char* message, auto change)
  {
    Case c{what, {}, message};
    change(c.fixture);
    cases.push_back(std::move(c));
  };
  with("bound name without function", "[bind] names nosuch, but the symbol file has no function",
       [](GameFixture& f) { f.bind = "\"nosuch\""; });
  with("hook of no host entry", "vesk_nosuch is not a hook of the host function table",
       [](GameFixture& f)
       { f.recipe_extra = "[[hook]]\nfunction = \"ctx\"\nhost = \"vesk_nosuch\"\nkind = \"observe\"\n"; });
  with("a libultra entry point is no hook", "osGetCount_xrt is not a hook",
       [](GameFixture& f)
       { f.recipe_extra = "[[hook]]\nfunction = \"ctx\"\nhost = \"osGetCount_xrt\"\nkind = \"observe\"\n"; });
  with("unknown hook kind", "unknown kind \"wrap\"",
       [](GameFixture& f)
       { f.recipe_extra = "[[hook]]\nfunction = \"ctx\"\nhost = \"vesk_memset\"\nkind = \"wrap\"\n"; });
  with("hook of a bound function", "already bound or hooked",
       [](GameFixture& f)
       { f.recipe_extra = "[[hook]]\nfunction = \"osGetCount\"\nhost = \"vesk_memset\"\nkind = \"decline\"\n"; });
  with("entry inside a function", "[game] entry 0x80000404 is not the start of a function",
       [](GameFixture& f) { f.entry = "0x80000404"; });
  with("section past the blob", "lies outside the code blob", [](GameFixture& f) { f.code.resize(16); });
  with("function past its section", "does not lie inside its section", [](GameFixture& f) { f.section_size = "0x40"; });
  with("instruction the translation refuses", "cannot translate ctx_80000408",
       [](GameFixture& f) { f.code[2] = I(0x12, 0, 8, 0); }); // mfc2
  with("broken TOML", "game.toml:", [](GameFixture& f) { f.recipe_extra = "[[hook]\n"; });

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_folder / "out");
    write_game_fixture(m_folder, c.fixture);
    const ToolRun run = run_v64orevad(m_folder);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("V64Orevad: error: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(m_folder / "out" / "funcs.h"));
  }

  fs::remove(m_folder / "codeblob.bin");
  write_game_fixture(m_folder, {});
  fs::remove(m_folder / "codeblob.bin");
  const ToolRun missing = run_v64orevad(m_folder);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("cannot read the code blob"), std::string::npos) << missing.output;
}

void write_rsp_fixture(const fs::path& folder, const std::vector<uint32_t>& words, const std::string& text_address)
{
  write_words(folder / "ucode.bin", words);
  write_text(folder / "ucode.toml", "[input]\nfile = \"ucode.bin\"\ntext_offset = 0x0\ntext_size = " +
                                        std::to_string(words.size() * 4) + "\ntext_address = " + text_address +
                                        "\n[output]\nfile = \"n_fixture.cpp\"\nfunction = \"rsp_fixture\"\n");
}

ToolRun run_rirerezad(const fs::path& folder)
{
  return run_command({(tools_folder() / "RIRErezad").string(), (folder / "ucode.toml").string()});
}

// The translated microcode compiled with a driver that points dmem at the caller's buffer.
struct RspRun
{
  void* handle = nullptr;
  int (*run)(uint8_t* rdram, uint8_t* dmem) = nullptr;
  std::string error;
  ~RspRun()
  {
    if (handle)
      ::dlclose(handle);
  }
};

bool build_rsp_fixture(const fs::path& folder, const std::vector<uint32_t>& program, RspRun& out)
{
  write_rsp_fixture(folder, program, "0x04001080");
  const ToolRun translated = run_rirerezad(folder);
  if (translated.exit_code != 0)
  {
    out.error = translated.output;
    return false;
  }
  write_text(folder / "driver.cpp",
             "#include <cstdint>\nuint8_t* dmem = nullptr;\n"
             "extern \"C\" int rsp_fixture(uint8_t*, uint32_t);\n"
             "extern \"C\" int run_fixture(uint8_t* r, uint8_t* d) { dmem = d; return rsp_fixture(r, 0); }\n");
  const fs::path library = folder / "fixture.so";
  const ToolRun built = run_command({(resources_folder() / "toolchain" / "bin" / "clang++").string(), "-std=c++20",
                                     "-O1", "-Wall", "-Werror", "-shared", "-fPIC", "-o", library.string(),
                                     (folder / "n_fixture.cpp").string(), (folder / "driver.cpp").string()});
  if (built.exit_code != 0)
  {
    out.error = built.output;
    return false;
  }
  out.handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!out.handle)
  {
    out.error = ::dlerror();
    return false;
  }
  out.run = reinterpret_cast<int (*)(uint8_t*, uint8_t*)>(::dlsym(out.handle, "run_fixture"));
  return out.run != nullptr;
}

uint32_t mfc0(uint32_t rt, uint32_t rd)
{
  return 0x10u << 26 | rt << 16 | rd << 11;
}

TEST_F(ProgramFixture, RIRErezadCallsReturnsMemoryAndSemaphore)
{
  // IMEM 0x080 on; t0 = 8, t1..t7 = 9..15, a0 = 4, v0 = 2, v1 = 3.
  const std::vector<uint32_t> program = {
      I(9, 0, 8, 0x100),     // 080 addiu t0, zero, 0x100
      J(3, 0x0C4),           // 084 jal sub
      I(9, 0, 4, 0xFFFB),    // 088 addiu a0, zero, -5 (delay slot)
      I(0x2B, 8, 2, 0),      // 08C sw v0, 0(t0)
      I(0x2B, 8, 3, 4),      // 090 sw v1, 4(t0)
      I(0x23, 0, 10, 0x201), // 094 lw t2, 0x201 (unaligned)
      I(0x2B, 8, 10, 8),     // 098 sw t2, 8(t0)
      I(0x20, 0, 11, 0x200), // 09C lb t3, 0x200
      I(0x2B, 8, 11, 12),    // 0A0 sw t3, 12(t0)
      I(0x25, 0, 11, 0x200), // 0A4 lhu t3, 0x200
      I(0x2B, 8, 11, 16),    // 0A8 sw t3, 16(t0)
      R(4, 0, 12, 0, 0x2A),  // 0AC slt t4, a0, zero
      R(4, 0, 13, 0, 0x2B),  // 0B0 sltu t5, a0, zero
      I(0x2B, 8, 12, 20),    // 0B4 sw t4, 20(t0)
      I(0x2B, 8, 13, 24),    // 0B8 sw t5, 24(t0)
      J(2, 0x0D4),           // 0BC j tail
      kNop,                  // 0C0
      R(4, 4, 2, 0, 0x21),   // 0C4 sub: addu v0, a0, a0
      R(31, 0, 0, 0, 8),     // 0C8 jr ra
      R(0, 4, 3, 1, 3),      // 0CC sra v1, a0, 1 (delay slot)
      kNop,                  // 0D0
      mfc0(14, 7),           // 0D4 tail: mfc0 t6, semaphore
      mfc0(15, 7),           // 0D8 mfc0 t7, semaphore
      I(0x2B, 8, 14, 28),    // 0DC sw t6, 28(t0)
      I(0x2B, 8, 15, 32),    // 0E0 sw t7, 32(t0)
      0x0000000D,            // 0E4 break
      kNop,
  };
  RspRun run_fixture;
  ASSERT_TRUE(build_rsp_fixture(m_folder, program, run_fixture)) << run_fixture.error;

  uint8_t dmem[0x1000] = {};
  const uint8_t bytes[] = {0x80, 0x11, 0x22, 0x33, 0x44, 0x55};
  for (uint32_t i = 0; i < sizeof bytes; i++)
    dmem[(0x200 + i) ^ 3] = bytes[i];
  EXPECT_EQ(run_fixture.run(nullptr, dmem), 1);
  const auto word = [&](uint32_t a)
  {
    uint32_t w;
    std::memcpy(&w, dmem + a, 4);
    return w;
  };
  const uint32_t expected[] = {0xFFFFFFF6, 0xFFFFFFFD, 0x11223344, 0xFFFFFF80, 0x8011, 1, 0, 0, 1};
  for (uint32_t i = 0; i < std::size(expected); i++)
    EXPECT_EQ(word(0x100 + 4 * i), expected[i]) << "word " << i;
}

uint32_t mtc0(uint32_t rt, uint32_t rd)
{
  return 0x10u << 26 | 4u << 21 | rt << 16 | rd << 11;
}

TEST_F(ProgramFixture, RIRErezadDmaMovesRowsWithSkipsBothWays)
{
  // Two rows of 8 bytes, 8 RDRAM bytes skipped between them, into DMEM 0x200; then 16 bytes back out to 0x2000.
  const std::vector<uint32_t> program = {
      I(0x0D, 0, 8, 0x200),    // ori t0, zero, 0x200
      I(0x0D, 0, 9, 0x1000),   // ori t1, zero, 0x1000
      I(0x0F, 0, 10, 0x0080),  // lui t2, 0x0080: skip 8
      I(0x0D, 10, 10, 0x1007), // ori t2, t2, 0x1007: two rows of 8
      mtc0(8, 0),
      mtc0(9, 1),
      mtc0(10, 2),           // read
      I(0x0D, 0, 9, 0x2000), // ori t1, zero, 0x2000
      I(0x0D, 0, 11, 15),    // ori t3, zero, 15
      mtc0(8, 0),
      mtc0(9, 1),
      mtc0(11, 3), // write
      0x0000000D,
      kNop,
  };
  RspRun run_fixture;
  ASSERT_TRUE(build_rsp_fixture(m_folder, program, run_fixture)) << run_fixture.error;
  std::vector<uint8_t> rdram(0x3000, 0);
  for (uint32_t i = 0; i < 0x20; i++)
    rdram[(0x1000 + i) ^ 3] = static_cast<uint8_t>(0x40 + i); // game byte order
  uint8_t dmem[0x1000] = {};
  EXPECT_EQ(run_fixture.run(rdram.data(), dmem), 1);
  for (uint32_t i = 0; i < 16; i++)
  {
    const uint8_t expected = static_cast<uint8_t>(0x40 + (i < 8 ? i : i + 8));
    EXPECT_EQ(dmem[(0x200 + i) ^ 3], expected) << i;
    EXPECT_EQ(rdram[(0x2000 + i) ^ 3], expected) << i;
  }
  EXPECT_EQ(rdram[0x2010 ^ 3], 0);
}

TEST_F(ProgramFixture, RIRErezadRefusesWhatItCannotTranslate)
{
  struct Case
  {
    const char* what;
    std::vector<uint32_t> words;
    const char* text_address;
    const char* message;
  };
  const Case cases[] = {
      {"vector load", {0xC8010800, 0x0000000D}, "0x04001080", "vector instruction 0xC8010800 at IMEM 0x080"},
      {"vector unit operation", {0x4A000010, 0x0000000D}, "0x04001080", "vector instruction"},
      {"multiply (no such unit)", {R(4, 5, 0, 0, 0x18), 0x0000000D}, "0x04001080", "instruction 0x00850018"},
      {"DP register", {0x10u << 26 | 4u << 21 | 8u << 16 | 8u << 11, 0x0000000D}, "0x04001080", "DP register"},
      {"branch in a delay slot", {I(4, 0, 0, 1), I(4, 0, 0, 1), kNop, 0x0000000D}, "0x04001080", "delay slot"},
      {"jump out of the text", {J(2, 0x800), kNop, 0x0000000D}, "0x04001080", "leaves the text for 0x800"},
      {"text outside IMEM", {0x0000000D}, "0x04000000", "is not in IMEM"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    write_rsp_fixture(m_folder, c.words, c.text_address);
    const ToolRun run = run_rirerezad(m_folder);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("RIRErezad: error: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(m_folder / "n_fixture.cpp"));
  }
  write_rsp_fixture(m_folder, {0x0000000D}, "0x04001080");
  write_text(m_folder / "ucode.toml",
             "[input]\nfile = \"ucode.bin\"\ntext_offset = 0x0\ntext_size = 0x8\ntext_address = 0x04001080\n"
             "[output]\nfile = \"n_fixture.cpp\"\nfunction = \"rsp_fixture\"\n");
  const ToolRun short_file = run_rirerezad(m_folder);
  EXPECT_EQ(short_file.exit_code, 1);
  EXPECT_NE(short_file.output.find("lies outside"), std::string::npos) << short_file.output;
}

} // namespace
} // namespace vesk::programs_test

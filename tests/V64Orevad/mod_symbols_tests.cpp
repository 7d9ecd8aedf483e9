// Recompiler context bookkeeping and the mod symbol file reader and writer.
#include "V64Orevad/mod_symbols.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

// No request of this test binary comes near 1 GiB: a reader that sizes a buffer from an unchecked file field fails
// its test with bad_alloc instead of taking the machine's memory.
[[gnu::noinline]] void* operator new(size_t size)
{
  // Any request over 1 GiB gets no memory and throws. A zero-byte request gets 1 byte so that
  // every new returns a distinct non-null pointer.
  void* p = size <= (size_t{1} << 30) ? std::malloc(size == 0 ? 1 : size) : nullptr;
  if (!p)
    throw std::bad_alloc();
  return p;
}

// Out of line, so that GCC does not pair the inlined free with a new expression in its mismatch warning.
[[gnu::noinline]] void operator delete(void* p) noexcept
{
  std::free(p);
}

// The sized form also goes to free, to match the malloc in operator new.
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept
{
  std::free(p);
}

namespace
{

using namespace V64Orevad;

// Little-endian symbol file builder.
struct SymsFile
{
  std::vector<uint8_t> bytes;

  // Appends v little-endian, so 0x01020304 is stored as 04 03 02 01. Returns *this so that calls
  // can be chained.
  SymsFile& u32(uint32_t v)
  {
    for (int i = 0; i < 4; i++)
      bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Appends the raw characters with no terminator or padding. Callers pad string data to a
  // multiple of 4 themselves, as in "ab\0\0".
  SymsFile& text(const std::string& s)
  {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // The header is the 8-byte magic followed by the version word: 12 bytes.
  static SymsFile header(uint32_t version = 1)
  {
    SymsFile f;
    f.text("N64XSYMS").u32(version);
    return f;
  }
  // Counts: sections, dependencies, imports, dependency events, replacements, exports, callbacks, events, hooks,
  // string size.
  SymsFile& counts(std::initializer_list<uint32_t> values)
  {
    for (uint32_t v : values)
      u32(v);
    return *this;
  }
  // Writes a 7-word (28-byte) section record whose fifth word is always 0. The function and
  // relocation records for the section follow it.
  SymsFile& section(uint32_t flags, uint32_t rom, uint32_t vram, uint32_t size, uint32_t funcs, uint32_t relocs)
  {
    return u32(flags).u32(rom).u32(vram).u32(size).u32(0).u32(funcs).u32(relocs);
  }
};

struct ParseResult
{
  ModSymbolsResult result;
  std::string out;
};

// Captures stdout around the parse so that tests can compare the exact refusal text. By default
// the map of reference sections is empty.
ParseResult parse(const SymsFile& file, const std::vector<uint8_t>& binary, RecompilerContext& context,
                  const std::unordered_map<uint32_t, uint16_t>& sections = {})
{
  testing::internal::CaptureStdout();
  const ModSymbolsResult result = parse_mod_symbols(file.bytes, binary, sections, context);
  return {result, testing::internal::GetCapturedStdout()};
}

// add_dependency merges repeated names. add_dependency_event gives a repeated event the same
// index, and it refuses dependency 1 because only one dependency exists. add_import and add_event
// keep duplicates, and the by-name lookups point at the newest entry, index 1.
TEST(RecompilerContext, Bookkeeping)
{
  RecompilerContext c;
  EXPECT_TRUE(c.skip_r26_addend_check);
  EXPECT_FALSE(c.calls_through_lookup || c.treat_reference_sections_as_relocatable || c.trace_calls);

  c.add_dependency("dep");
  c.add_dependency("dep");
  EXPECT_EQ(c.dependencies.size(), 1u);
  EXPECT_EQ(c.dependency_events_by_name.size(), 1u);
  EXPECT_EQ(c.dependency_imports_by_name.size(), 1u);

  size_t first = 99, second = 99;
  EXPECT_TRUE(c.add_dependency_event("ev", 0, first));
  EXPECT_TRUE(c.add_dependency_event("ev", 0, second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(c.dependency_events.size(), 1u);
  size_t unused = 0;
  EXPECT_FALSE(c.add_dependency_event("other", 1, unused));
  EXPECT_EQ(c.dependency_events.size(), 1u);

  c.add_import("f", 0);
  c.add_import("f", 0);
  EXPECT_EQ(c.imports.size(), 2u);
  EXPECT_EQ(c.dependency_imports_by_name[0].at("f"), 1u);

  c.add_event("e1");
  c.add_event("e1");
  EXPECT_EQ(c.event_symbols.size(), 2u);
  EXPECT_EQ(c.reference_symbols_by_name.at("e1").symbol_index, 1u);
  EXPECT_EQ(c.reference_symbols_by_name.at("e1").section_index, SectionEvent);
}

// The header alone fails because the counts are missing. Version 2 is refused as BadVersion and a
// changed magic as BadHeader. Header plus ten zero counts (52 bytes) is accepted. One extra
// trailing byte fails without printing anything.
TEST(ModSymbolsReader, HeaderAndEmptyFiles)
{
  RecompilerContext c;
  EXPECT_EQ(parse(SymsFile::header(), {}, c).result, ModSymbolsResult::ParseFailed);
  EXPECT_EQ(parse(SymsFile::header(2), {}, c).result, ModSymbolsResult::BadVersion);
  SymsFile bad_magic;
  bad_magic.text("N64XSYMX").u32(1);
  EXPECT_EQ(parse(bad_magic, {}, c).result, ModSymbolsResult::BadHeader);
  EXPECT_EQ(parse(SymsFile::header().counts({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {}, c).result, ModSymbolsResult::Ok);
  SymsFile trailing = SymsFile::header().counts({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  trailing.bytes.push_back(0);
  const ParseResult r = parse(trailing, {}, c);
  EXPECT_EQ(r.result, ModSymbolsResult::ParseFailed);
  EXPECT_EQ(r.out, "");
}

// Each case must fail with ParseFailed, print exactly its one line, and leave the context without
// sections or functions.
TEST(ModSymbolsReader, RefusalsPrintTheirLine)
{
  struct Case
  {
    const char* what;
    SymsFile file;
    std::string message;
  };
  // In the relocation cases, a fourth word with its top bit set names a local section by its low
  // 16 bits, as the messages show: 0x80000002 names 2 and 0xFFFFFFFF names 65535. "short funcs"
  // declares 3 functions and supplies none. "function past section" places 8 bytes at offset 4 in
  // an 8-byte section, so it ends at 12.
  const std::vector<Case> cases = {
      {"string size", SymsFile::header().counts({0, 0, 0, 0, 0, 0, 0, 0, 0, 6}),
       "String data size of 6 is not a multiple of 4\n"},
      {"fixed only", SymsFile::header().counts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}).section(1, 0, 0x80000000, 0, 0, 0),
       "Fixed address sections that aren't globally loaded aren't currently supported\n"},
      {"global only", SymsFile::header().counts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}).section(2, 0, 0x80000000, 0, 0, 0),
       "A globally loaded section must have a fixed address\n"},
      {"local section",
       SymsFile::header()
           .counts({2, 0, 0, 0, 0, 0, 0, 0, 0, 0})
           .section(0, 0, 0x80000000, 16, 0, 1)
           .u32(0)
           .u32(6)
           .u32(0)
           .u32(0x80000002),
       "Reloc 0 in section 0 references local section 2, but only 2 exist\n"},
      {"local 0xFFFF",
       SymsFile::header()
           .counts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0})
           .section(0, 0, 0x80000000, 16, 0, 1)
           .u32(0)
           .u32(6)
           .u32(0)
           .u32(0xFFFFFFFF),
       "Reloc 0 in section 0 references local section 65535, but only 1 exist\n"},
      {"name end", SymsFile::header().counts({0, 1, 0, 0, 0, 0, 0, 0, 0, 4}).text("abcd").u32(0).u32(4).u32(1),
       "Dependency 0 has a name start of 4 and size of 1, which extend beyond the string data's total size of 4\n"},
      {"export twice",
       SymsFile::header()
           .counts({1, 0, 0, 0, 0, 2, 0, 0, 0, 4})
           .text(std::string("ab\0\0", 4))
           .section(0, 0, 0x80000000, 8, 1, 0)
           .u32(0)
           .u32(8)
           .u32(0)
           .u32(0)
           .u32(1)
           .u32(0)
           .u32(1)
           .u32(1),
       "Function 0 is exported twice (a and b)\n"},
      {"short funcs", SymsFile::header().counts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}).section(0, 0, 0x80000000, 8, 3, 0),
       "Failed to read funcs (count: 3)\n"},
      // A function or relocation that ends outside its section is refused, not used.
      {"function past section",
       SymsFile::header().counts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}).section(0, 0, 0x80000000, 8, 1, 0).u32(4).u32(8),
       "Function 0 in section 0 ends beyond the section's size of 8\n"},
      {"reloc past section",
       SymsFile::header()
           .counts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0})
           .section(0, 0, 0x80000000, 8, 0, 1)
           .u32(6)
           .u32(5)
           .u32(0)
           .u32(0x80000000),
       "Reloc 0 in section 0 ends beyond the section's size of 8\n"},
      // Repeated dependency names merge: an index below the header's count may still name no dependency.
      {"merged dependency",
       SymsFile::header()
           .counts({0, 2, 1, 0, 0, 0, 0, 0, 0, 4})
           .text("dddd")
           .u32(0)
           .u32(0)
           .u32(1)
           .u32(0)
           .u32(0)
           .u32(1)
           .u32(1)
           .u32(1)
           .u32(1),
       "Import 0 belongs to dependency 1, but only 1 distinct dependencies exist\n"},
  };
  for (const Case& c : cases)
  {
    RecompilerContext context;
    // Each case gets a fresh context and a 16-byte binary, so every failure comes from the symbol
    // file.
    const ParseResult r = parse(c.file, std::vector<uint8_t>(16), context);
    EXPECT_EQ(r.result, ModSymbolsResult::ParseFailed) << c.what;
    EXPECT_EQ(r.out, c.message) << c.what;
    EXPECT_TRUE(context.sections.empty() && context.functions.empty()) << c.what;
  }
}

// 0xFFFFFFFF sections or 0x40000000 replacements cannot fit in a 52-byte file. They must be
// refused from the file's length, because any attempt to reserve that much exceeds the 1 GiB limit
// above and throws bad_alloc.
TEST(ModSymbolsReader, HugeCountsAreRefusedWithoutAllocating)
{
  RecompilerContext c;
  EXPECT_EQ(parse(SymsFile::header().counts({0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {}, c).result,
            ModSymbolsResult::ParseFailed);
  EXPECT_EQ(parse(SymsFile::header().counts({0, 0, 0, 0, 0x40000000, 0, 0, 0, 0, 0}), {}, c).result,
            ModSymbolsResult::ParseFailed);
}

// The file is internally consistent, so only the check against the binary can refuse the
// 0xFFFFFFFC-byte function. That check returns WordsOutOfRange before any words are copied.
TEST(ModSymbolsReader, FunctionSizesAreCheckedAgainstTheBinaryFirst)
{
  // 88 bytes: one section of size 0xFFFFFFFF holding one function of 0xFFFFFFFC bytes.
  const SymsFile huge = SymsFile::header()
                            .counts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0})
                            .section(0, 0, 0x80000000, 0xFFFFFFFF, 1, 0)
                            .u32(0)
                            .u32(0xFFFFFFFC);
  // 12 header + 40 counts + 28 section + 8 function record = 88 bytes.
  ASSERT_EQ(huge.bytes.size(), 88u);
  RecompilerContext c;
  EXPECT_EQ(parse(huge, std::vector<uint8_t>(64), c).result, ModSymbolsResult::WordsOutOfRange);
  EXPECT_TRUE(c.functions.empty());

  // Two functions over the same 8 bytes of a 12-byte binary: each fits, together they ask for more than it holds.
  const SymsFile twice = SymsFile::header()
                             .counts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0})
                             .section(0, 0, 0x80000000, 8, 2, 0)
                             .u32(0)
                             .u32(8)
                             .u32(0)
                             .u32(8);
  // The two 8-byte functions ask for 16 bytes in total, so a 12-byte binary is refused and a
  // 16-byte one is accepted. The same context is reused across both parses.
  EXPECT_EQ(parse(twice, std::vector<uint8_t>(12), c).result, ModSymbolsResult::WordsOutOfRange);
  EXPECT_EQ(parse(twice, std::vector<uint8_t>(16), c).result, ModSymbolsResult::Ok);

  // A refused body is still ParseFailed, even when its functions also lie outside the binary.
  SymsFile refused = huge;
  // The extra byte makes the body invalid. ParseFailed takes precedence over WordsOutOfRange, so
  // the structural read is judged before the binary check.
  refused.bytes.push_back(0);
  EXPECT_EQ(parse(refused, {}, c).result, ModSymbolsResult::ParseFailed);
}

// Calls the version-1 body reader directly with 0, 4 and 11 bytes, all shorter than the 12-byte
// header.
TEST(ModSymbolsReader, BodyReaderRefusesInputShorterThanTheHeader)
{
  const std::unordered_map<uint32_t, uint16_t> sections;
  for (size_t size : {0, 4, 11})
  {
    const std::vector<uint8_t> syms(size, 0xFF);
    RecompilerContext c;
    EXPECT_EQ(parse_mod_symbols_v1(std::span<const uint8_t>(syms.data(), size), {}, sections, c),
              ModSymbolsResult::BadHeader)
        << size;
  }
}

TEST(ModSymbolsReader, WordsComeFromTheBinary)
{
  // The section starts at rom 4 and the function covers bytes 0–8 of it, so it needs binary bytes
  // 4–11. An 11-byte binary is one byte short.
  SymsFile file =
      SymsFile::header().counts({1, 0, 0, 0, 0, 0, 0, 0, 0, 0}).section(0, 4, 0x80000100, 8, 1, 0).u32(0).u32(8);
  RecompilerContext c;
  EXPECT_EQ(parse(file, std::vector<uint8_t>(11), c).result, ModSymbolsResult::WordsOutOfRange);
  EXPECT_TRUE(c.functions.empty());
  std::vector<uint8_t> binary = {0, 0, 0, 0, 0x3C, 0x04, 0x80, 0x00, 0x24, 0x84, 0x00, 0x10};
  ASSERT_EQ(parse(file, binary, c).result, ModSymbolsResult::Ok);
  ASSERT_EQ(c.functions.size(), 1u);
  // The words are expected to equal a plain memcpy of binary bytes 4–11, so the reader keeps the
  // binary's byte order without swapping.
  uint32_t expected[2];
  std::memcpy(expected, binary.data() + 4, 8);
  EXPECT_EQ(c.functions[0].words, std::vector<uint32_t>(expected, expected + 2));
  EXPECT_EQ(c.functions[0].vram, 0x80000100u);
  EXPECT_EQ(c.functions_by_vram.at(0x80000100u), std::vector<size_t>{0});
  // Sections read from a file are named mod_section_<index> and marked relocatable.
  EXPECT_EQ(c.sections[0].name, "mod_section_0");
  EXPECT_TRUE(c.sections[0].relocatable);
}

TEST(ModSymbolsWriter, EmptyContextAndStrings)
{
  RecompilerContext c;
  // An empty context writes 12 header bytes plus 10 count words of 4 bytes: 52 bytes.
  EXPECT_EQ(write_mod_symbols(c).size(), 52u);
  c.add_dependency("ab");
  c.add_dependency("c");
  const std::vector<uint8_t> file = write_mod_symbols(c);
  // Header 12, counts 40, strings "abc\0", two dependency records.
  ASSERT_EQ(file.size(), 52u + 4u + 24u);
  // "ab" and "c" are joined and padded to 4 bytes. Each 12-byte dependency record holds its name
  // start at +4 and its size at +8, so the records hold 0/2 and 2/1.
  EXPECT_EQ(std::string(file.begin() + 52, file.begin() + 56), std::string("abc\0", 4));
  // Byte 48 is the low byte of the tenth count, the string data size.
  EXPECT_EQ(file[48], 4); // string data size
  EXPECT_EQ(file[56 + 4], 0);
  EXPECT_EQ(file[56 + 8], 2);
  EXPECT_EQ(file[68 + 4], 2);
  EXPECT_EQ(file[68 + 8], 1);
}

// With only 3 sections, a relocation that targets section 3 makes the writer print an internal
// error and return nothing. A relocation that targets SectionAbsolute is refused as well.
TEST(ModSymbolsWriter, RefusesUnrelocatedTargets)
{
  RecompilerContext c;
  c.sections.resize(3);
  c.section_functions.resize(3);
  c.sections[0].relocs.push_back(Reloc{0, 0, 0, 3, 6, false});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(write_mod_symbols(c).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Internal error: reloc 0 in section 0 references section 3, but only 3 exist. Please report this issue.\n");
  c.sections[0].relocs[0].target_section = SectionAbsolute;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(write_mod_symbols(c).empty());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("references an absolute symbol"), std::string::npos);
}

TEST(ModSymbolsWriter, RoundTripsThroughTheReader)
{
  RecompilerContext c;
  // Reference section 0x1000 matches the {0x1000, 0} map passed to the reader below, which gives
  // it index 0.
  c.reference_sections.push_back(ReferenceSection{0x1000, 0, 0, true});
  Section s;
  s.rom = 0;
  s.vram = 0x80400000;
  s.size = 16;
  // The four relocations target a local section at offset 0x20, import symbol 1, an event, and
  // section 0 without the reference flag. Each kind must survive the round trip.
  s.relocs = {Reloc{0x80400000, 0x20, 0, 0, 5, true}, Reloc{0x80400004, 0, 1, SectionImport, 4, true},
              Reloc{0x80400008, 0, 0, SectionEvent, 4, true}, Reloc{0x8040000C, 8, 0, 0, 6, false}};
  c.sections.push_back(s);
  for (uint32_t i = 0; i < 2; i++)
  {
    Function f;
    f.vram = 0x80400000 + 8 * i;
    f.rom = 8 * i;
    f.words = {0, 0};
    f.section_index = 0;
    c.functions.push_back(f);
  }
  c.section_functions = {{0, 1}};
  c.functions[1].name = "exported";
  c.exports = {1};
  c.add_dependency("base");
  c.add_import("imp_a", 0);
  c.add_import("imp_b", 0);
  size_t event_index = 0;
  c.add_dependency_event("on_frame", 0, event_index);
  c.add_callback(event_index, 0);
  c.add_event("my_event");
  c.replacements.push_back(FunctionReplacement{0, 0x1000, 0x80001000, 0xFFFFFFFF});
  // As the checks at the end show, replacement flags 0xFFFFFFFF read back as 1 and hook flags 2
  // read back as 0.
  c.hooks.push_back(FunctionHook{1, 0x1000, 0x80002000, 2});

  const std::vector<uint8_t> file = write_mod_symbols(c);
  ASSERT_FALSE(file.empty());
  RecompilerContext back;
  SymsFile wrapped;
  wrapped.bytes = file;
  // The 16-byte binary covers both 8-byte functions at rom 0 and 8.
  const ParseResult r = parse(wrapped, std::vector<uint8_t>(16), back, {{0x1000, 0}});
  ASSERT_EQ(r.result, ModSymbolsResult::Ok) << r.out;
  ASSERT_EQ(back.functions.size(), 2u);
  EXPECT_EQ(back.functions[1].vram, 0x80400008u);
  EXPECT_EQ(back.functions[1].name, "exported");
  EXPECT_EQ(back.functions[0].name, "");
  EXPECT_EQ(back.exports, std::vector<size_t>{1});
  ASSERT_EQ(back.sections.size(), 1u);
  ASSERT_EQ(back.sections[0].relocs.size(), 4u);
  for (size_t i = 0; i < 4; i++)
  {
    EXPECT_EQ(back.sections[0].relocs[i].address, s.relocs[i].address) << i;
    EXPECT_EQ(back.sections[0].relocs[i].type, s.relocs[i].type) << i;
    EXPECT_EQ(back.sections[0].relocs[i].target_section, s.relocs[i].target_section) << i;
    EXPECT_EQ(back.sections[0].relocs[i].reference_symbol, s.relocs[i].reference_symbol) << i;
  }
  EXPECT_EQ(back.sections[0].relocs[0].target_section_offset, 0x20u);
  EXPECT_EQ(back.sections[0].relocs[1].symbol_index, 1u);
  EXPECT_EQ(back.dependencies, std::vector<std::string>{"base"});
  ASSERT_EQ(back.imports.size(), 2u);
  EXPECT_EQ(back.imports[1].name, "imp_b");
  ASSERT_EQ(back.dependency_events.size(), 1u);
  EXPECT_EQ(back.dependency_events[0].event_name, "on_frame");
  ASSERT_EQ(back.callbacks.size(), 1u);
  EXPECT_EQ(back.event_symbols.at(0).name, "my_event");
  EXPECT_EQ(back.replacements.at(0).flags, 1u);
  EXPECT_EQ(back.hooks.at(0).flags, 0u);
  EXPECT_EQ(back.hooks.at(0).original_vram, 0x80002000u);
}

} // namespace

// erz: packs a file into an ERZ container or unpacks one.
//   erz pack [-m 1|2] [--magic RNC] <input> <output>
//   erz unpack <input> <output>
#include "common/regular_files.h"
#include "host/rom/erz.h"
#include "tools/erz/erz_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Exit status 2 means a bad command line; 1 means a read, write or unpack failure.
int usage()
{
  std::fprintf(stderr, "usage: erz pack [-m 1|2] [--magic RNC] <input> <output>\n"
                       "       erz unpack <input> <output>\n");
  return 2;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
    return usage();
  const bool pack = std::strcmp(argv[1], "pack") == 0;
  if (!pack && std::strcmp(argv[1], "unpack") != 0)
    return usage();

  // Options are recognised only for pack. For unpack, "-m" is taken as a file name, so the file
  // count check rejects it.
  int method = 2;
  std::string magic = "ERZ";
  std::vector<const char*> files;
  for (int i = 2; i < argc; ++i)
  {
    if (pack && std::strcmp(argv[i], "-m") == 0 && i + 1 < argc)
      method = std::atoi(argv[++i]);
    else if (pack && std::strcmp(argv[i], "--magic") == 0 && i + 1 < argc)
      magic = argv[++i];
    else
      files.push_back(argv[i]);
  }
  if (files.size() != 2 || (method != 1 && method != 2) || (magic != "ERZ" && magic != "RNC"))
    return usage();

  std::vector<uint8_t> input;
  if (!vesk::read_file(files[0], input))
  {
    std::fprintf(stderr, "erz: cannot read %s\n", files[0]);
    return 1;
  }
  std::vector<uint8_t> output;
  if (pack)
    output = vesk::erz::pack(input, method, magic);
  else
  {
    vesk::erz::UnpackInfo info;
    std::string error;
    if (!vesk::erz::unpack(input.data(), input.size(), output, info, error, true))
    {
      std::fprintf(stderr, "erz: %s: %s\n", files[0], error.c_str());
      return 1;
    }
    // Keeps exactly the header's unpacked size.
    output.resize(info.unpacked_size);
    // A CRC mismatch only warns: the output is still written and the exit status stays 0.
    if (!info.packed_crc_ok || !info.unpacked_crc_ok)
      std::fprintf(stderr, "erz: %s: CRC mismatch (packed %s, unpacked %s)\n", files[0],
                   info.packed_crc_ok ? "ok" : "bad", info.unpacked_crc_ok ? "ok" : "bad");
  }
  if (!vesk::write_file(files[1], output.data(), output.size()))
  {
    std::fprintf(stderr, "erz: cannot write %s\n", files[1]);
    return 1;
  }
  return 0;
}

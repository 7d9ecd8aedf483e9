// Writes controls.cfg and the two Controller Pak files over and over (or once with --once), for the
// kill loop in scripts/input-kill-loop.sh: every write goes through the same replace that a run uses.
#include "host/core/host_state.h"
#include "host/input/bindings.h"
#include "host/input/controller_pak.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::fprintf(stderr, "usage: vesk_save_writer FOLDER [--once]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const bool once = argc > 2 && std::strcmp(argv[2], "--once") == 0;
  vesk::g_host_options.save_dir = folder / "saves";
  vesk::input::load_controls(folder);
  vesk::pak::Slot slots[2];
  for (int channel = 0; channel < 2; ++channel)
    vesk::pak::load_or_format(slots[channel], channel);
  // The kill loop's kills fall after this line, while the files are being written.
  std::printf("writing\n");
  std::fflush(stdout);
  for (unsigned i = 0;; ++i)
  {
    vesk::input::apply_preset(i % 2 ? "n64" : "vesk-xbox");
    for (vesk::pak::Slot& slot : slots)
    {
      slot.image[0x500 + i % 0x7B00] = static_cast<std::uint8_t>(i);
      vesk::pak::save(slot);
    }
    if (once && i == 1)
      return 0;
  }
}

// Process entry of vesk3.
#include "host/startup.h"

int main(int argc, char** argv)
{
  return vesk::startup::run(argc, argv);
}

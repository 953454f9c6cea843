// The program's entry: one PNG file name on the command line.
#include "driver/Driver.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  Platform::SetCommandLine(argc, argv);
  RunProgram();
}

// Prints each of its parameters, as the C runtime split its command line, on
// a line of its own between brackets. The Windows tests run the command lines
// that the task scripts build through it, to see the words that schtasks
// (which splits by the same rules) would get.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  return 0;
}

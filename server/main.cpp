#include <cstdio>

int main() {
  std::fprintf(stderr, "vnlite: not built yet\n");
  return 1;
}
